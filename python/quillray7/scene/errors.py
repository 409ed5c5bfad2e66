"""The one error type of the scene reader: every message names where it comes from (a JSON path
such as "scene.geometries[2].radii", a file, or a file and line), so a user can fix the input at
once."""


class SceneError(ValueError):
    """A scene file that cannot be rendered: `where` is the JSON path, file or option at fault."""

    def __init__(self, where: str, reason: str) -> None:
        super().__init__(f"{where}: {reason}")
        self.where = where
        self.reason = reason
