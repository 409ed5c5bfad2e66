"""Quillray 7 for Python: ctypes bindings of libquillray7 (``quillray7._native``) and a friendly
layer over them (``quillray7.Renderer``).

Importing the package loads the library (see ``quillray7._library`` for where it is looked for;
``QUILLRAY_LIBRARY`` names it explicitly) and points its device-program lookup at the ``cuda``
folder beside it.
"""

try:
    import numpy  # noqa: F401 (every part of the package needs it)
except ImportError:
    import sys as _sys
    raise ImportError(
        f"quillray7 needs numpy, which {_sys.executable} lacks: use Debian's /usr/bin/python3 (with "
        "python3-numpy), or pip install numpy for this interpreter") from None

from ._native import library_path
from ._output import Pick, split_ids
from .camera import Camera
from . import colors
from .colors import BUILT_IN_COLORMAPS, colormap, linear_to_srgb, map_scalars, srgb_to_linear
from .errors import ProgramError, QuillrayError, ViewsAliveError
from .exr import read_exr, save_exr
from .launch import LaunchJob
from .lights import LightData, parallelogram_light, sphere_light
from .meshes import Mesh, load_mesh
from .pfm import read_pfm, save_pfm
from .png import encode_png, save_png
from .progress import ProgressBar
from .quiet import set_verbose
from .renderer import Renderer
from .scene import SceneError, load_scene
from .system import (add_include_dir, architecture_folder, device_count, gpu_architecture, load_program,
                     set_architecture_folder, set_library_dir, set_working_directory_programs,
                     working_directory_programs)

__version__ = "7.0.0"

__all__ = [
    "BUILT_IN_COLORMAPS", "Camera", "LaunchJob", "LightData", "Mesh", "Pick", "ProgramError", "ProgressBar",
    "QuillrayError", "Renderer", "SceneError", "ViewsAliveError", "add_include_dir", "architecture_folder",
    "colormap", "colors", "device_count", "encode_png", "gpu_architecture", "library_path", "linear_to_srgb",
    "load_mesh", "load_program", "load_scene", "map_scalars", "parallelogram_light", "read_exr", "read_pfm",
    "save_exr", "save_pfm", "save_png", "set_architecture_folder", "set_library_dir", "set_verbose",
    "set_working_directory_programs", "sphere_light", "split_ids", "srgb_to_linear",
    "working_directory_programs",
]
