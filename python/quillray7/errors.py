"""The exceptions of the package."""


class QuillrayError(RuntimeError):
    """A call into the library failed; the message is the library's own error text when it gave
    one, else what was being done."""


class ViewsAliveError(QuillrayError):
    """Refused: zero-copy views of the library's images are still alive, and this operation would
    free or move the memory they show. Delete the views (or keep copies) first."""


class ProgramError(QuillrayError, ValueError):
    """A program name ("file.cu::entry") that is malformed or whose module has no such entry."""
