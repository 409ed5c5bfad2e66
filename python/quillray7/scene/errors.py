"""The one error type of the scene reader: every message names where it comes from (a JSON path
such as "scene.geometries[2].radii", a file, or a file and line), so a user can fix the input at
once."""

import re

_CONTROL = re.compile("[\x00-\x1f\x7f]")


def printable_line(text: str) -> str:
    """`text` with its control characters written as \\xHH: messages quote names and bytes of the
    input, and an error is always one line."""
    return _CONTROL.sub(lambda match: f"\\x{ord(match.group()):02x}", text)


class SceneError(ValueError):
    """A scene file that cannot be rendered: `where` is the JSON path, file or option at fault."""

    def __init__(self, where: str, reason: str) -> None:
        # An empty `where` leaves the reason as it is, for a reason that names its file itself.
        super().__init__(printable_line(f"{where}: {reason}" if where else reason))
        self.where = where
        self.reason = reason
