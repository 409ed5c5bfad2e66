"""Process-wide settings of the library: devices and the lookup of device programs.

Programs are named "file::entry"; the file part is looked up as NAME.ir, then NAME.ptx, in
LIBDIR/cuda/ARCH/, LIBDIR/cuda/, ./cuda/ARCH/ and ./cuda/. On import the package sets LIBDIR to
the directory of the loaded libquillray7.so. On the CPU device .ir files are native code that
runs when loaded: only load them from folders you trust. A host that works in a folder it does
not trust (a downloaded scene's) turns ./cuda/ off with set_working_directory_programs(False).
"""

from __future__ import annotations

import ctypes
import os

from ._errortext import ErrorText, check
from ._native import lib, library_path

_ARCHITECTURE_NAME_SIZE = 4096
# The library reads it at every lookup of a name not yet cached.
NO_WORKING_DIRECTORY_PROGRAMS = "QUILLRAY_NO_WORKING_DIRECTORY_PROGRAMS"


def device_count() -> int:
    """The number of CUDA devices, or -1 when CUDA or OptiX could not be initialised. The first
    call discovers the devices and prints their list on standard output."""
    return lib.ApiGetDeviceCount()


def gpu_architecture(ordinal: int) -> int:
    """10 x (10 x major + minor) of the device's compute capability (860 for 8.6); 0 when there
    is no such device."""
    return lib.ApiGpuArchitecture(int(ordinal))


def architecture_folder() -> str:
    """The architecture sub-folder of the program lookup (default "auto")."""
    out = ctypes.create_string_buffer(_ARCHITECTURE_NAME_SIZE)
    lib.ApiGpuArchitectureCfg(out)
    return out.value.decode()


def set_architecture_folder(name: str) -> None:
    """Replaces the architecture sub-folder. A name with "/", "\\" or ".." is refused by the
    library (which keeps the previous name and says so on standard error)."""
    lib.ApiSetupGpuArchitecture(name.encode())


def working_directory_programs() -> bool:
    """Whether the lookup searches ./cuda/ of the current directory (the default)."""
    return os.environ.get(NO_WORKING_DIRECTORY_PROGRAMS, "") in ("", "0")


def set_working_directory_programs(enabled: bool) -> None:
    """Turns the search of ./cuda/ on or off for this process, through the environment variable
    QUILLRAY_NO_WORKING_DIRECTORY_PROGRAMS, which child processes inherit."""
    os.environ[NO_WORKING_DIRECTORY_PROGRAMS] = "0" if enabled else "1"


_library_dir = os.fspath(library_path.parent)


def set_library_dir(directory: str | os.PathLike) -> None:
    """Replaces the library directory of the program lookup (the package sets it to the
    directory of libquillray7.so)."""
    global _library_dir
    lib.ApiSetupLibraryDir(os.fsencode(directory))
    _library_dir = os.fspath(directory)


def library_dir() -> str:
    """The library directory of the program lookup."""
    return _library_dir


def add_include_dir(directory: str | os.PathLike) -> None:
    """Appends an include directory for compilers of device programs."""
    lib.ApiSetupIncludeDir(os.fsencode(directory))


def load_program(file_name: str) -> None:
    """Looks up (and caches) the program file `file_name`, for example "diffuse.cu"."""
    error = ErrorText()
    check(lib.ApiCompileToPtx(file_name.encode(), error.buffer) == 0, f"loading program file '{file_name}'", error)

