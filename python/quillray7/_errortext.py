"""The error-text buffers of the library's calls, and raising their texts."""

from __future__ import annotations

import ctypes

from .errors import QuillrayError

# QR7_ERROR_TEXT_CAPACITY of the C header: the library never copies more, terminating zero
# included.
ERROR_TEXT_SIZE = 16384


class ErrorText:
    """A fresh caller-owned buffer for one call's `errorText` argument."""

    def __init__(self) -> None:
        self.buffer = ctypes.create_string_buffer(ERROR_TEXT_SIZE)

    @property
    def text(self) -> str:
        return self.buffer.value.decode("utf-8", errors="replace").strip()


def check(ok: bool, what: str, error: ErrorText | None = None) -> None:
    """Raises QuillrayError("<what> failed: <library text>") unless `ok`."""
    if ok:
        return
    detail = error.text if error is not None else ""
    raise QuillrayError(f"{what} failed: {detail}" if detail else f"{what} failed")
