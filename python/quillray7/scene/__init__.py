"""Scene files: the JSON documents that qr7-render renders, read into a Renderer.

``reader`` loads a scene into a renderer; ``documents`` resolves the files a scene includes;
``fields`` gives the JSON values with their paths for error messages; ``arrays`` and
``geometry`` read the numeric arrays and the geometries; ``obj_reader`` and ``png_reader`` read
the mesh and texture files a scene names.
"""

from .fields import SceneError
from .reader import LoadedScene, load_scene

__all__ = ["LoadedScene", "SceneError", "load_scene"]
