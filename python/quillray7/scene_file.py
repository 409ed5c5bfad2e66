"""The scene-file reader's earlier module name, kept so that existing imports keep working; the
reader is ``quillray7.scene``."""

from .scene import LoadedScene, SceneError, load_scene

__all__ = ["LoadedScene", "SceneError", "load_scene"]
