"""ctypes bindings of every function of include/quillray7/quillray7.h, with its exact types.

``lib.ApiLaunch(...)`` and so on call the C functions (with their standard output captured,
see quillray7.quiet; ``lib.raw`` is the ctypes.CDLL itself). A new function of the header is
one line of SIGNATURES: its name, its result type and its parameter types in order.
"""

from __future__ import annotations

import ctypes
import os
from ctypes import POINTER, c_char, c_char_p, c_float, c_int32, c_uint8, c_uint32, c_uint64, c_void_p

from . import _library
from .quiet import QuietLibrary


class QR7Float3(ctypes.Structure):
    _fields_ = [("x", c_float), ("y", c_float), ("z", c_float)]


u8, i32, u32, u64, f32 = c_uint8, c_int32, c_uint32, c_uint64, c_float
text = c_char_p  # const char*: a NUL-terminated string the library reads
error_text = POINTER(c_char)  # char*: the caller's buffer for an error text (or NULL)
text_out = POINTER(c_char)  # char*: a buffer the library writes a string into
names = POINTER(c_char_p)  # const char* const*
i32s, u32s, u64s, f32s = POINTER(c_int32), POINTER(c_uint32), POINTER(c_uint64), POINTER(c_float)
data = c_void_p  # (const) void*
data_list = POINTER(c_void_p)  # const void* const*
data_out = POINTER(c_void_p)  # void**

# The six name/value arrays of scene variables: int32, uint32, int32 pairs, floats, float pairs,
# float triples (names, values, count each).
VARIABLE_ARRAYS = [names, i32s, u64, names, u32s, u64, names, i32s, u64, names, f32s, u64, names, f32s, u64,
                   names, f32s, u64]
# A material's parameters (int32, float, float triple, float quadruple arrays), then its four lists
# of texture ids and the sampler slot count.
MATERIAL_ARRAYS = [names, i32s, u64, names, f32s, u64, names, f32s, u64, names, f32s, u64,
                   u32s, u64, u32s, u64, u32s, u64, u32s, u64, u32]
IMAGE_OUT = [data_out, u32s, error_text]  # pixels, sizeInBytes, errorText

SIGNATURES: dict[str, tuple[type | None, list]] = {
    # Instances and devices
    "ApiGetDeviceCount": (i32, []),
    "ApiGpuArchitecture": (u32, [u32]),
    "ApiCreatePathTracer": (u32, [u32, u32, u32, *VARIABLE_ARRAYS, u32s, u32, i32, error_text]),
    "ApiDestroyPathTracer": (u32, [u32, error_text]),
    "ApiCudaOrdinal": (u32, [u32, u32]),
    "ApiOutputCudaOrdinal": (u32, [u32]),
    # Scene variables
    "ApiUpdateVariables": (u32, [u32, *VARIABLE_ARRAYS]),
    # Image size, accumulation and output
    "ApiLaunch": (u32, [u32, u32, u32, error_text]),
    "ApiBreakLaunch": (u32, [u32]),
    "ApiCompile": (u32, [u32, error_text]),
    "ApiResize": (u32, [u32, u32, u32, error_text]),
    "ApiClearAccumulation": (u32, [u32]),
    "ApiLoadAccumulation": (u32, [u32, f32s, u32, f32s, f32s, f32s, u64s, u64, error_text]),
    "ApiSetReadbackMode": (u32, [u32, u32]),
    "ApiGetOutputBuffer": (u32, [u32, *IMAGE_OUT]),
    "ApiGetOutputBuffer2": (u32, [u32, u32, *IMAGE_OUT]),
    "ApiReadbackCudaPtr": (u64, [u32, error_text]),
    "ApiGetRawOutputBuffer": (u32, [u32, *IMAGE_OUT]),
    # Auxiliary images and picking
    "ApiGetIdBuffer": (u32, [u32, *IMAGE_OUT]),
    "ApiGetHitPosBuffer": (u32, [u32, *IMAGE_OUT]),
    "ApiGetAlbedoBuffer": (u32, [u32, *IMAGE_OUT]),
    "ApiGetNormalBuffer": (u32, [u32, *IMAGE_OUT]),
    "ApiSetSaveAlbedoState": (u32, [u32, u8]),
    "ApiSetSaveNormalsState": (u32, [u32, u8]),
    "ApiReadGeomIdAtPoint": (None, [u32, u32, u32, u32s]),
    "ApiReadHitPosAtPoint": (None, [u32, u32, u32, f32s]),
    # Textures
    "ApiSetupTexture": (u32, [u32, u32, u32, u32, u32, i32, data, error_text]),
    "ApiUpdateTexture": (u32, [u32, u32, u32, u32, data, error_text]),
    # Materials
    "ApiSetupMaterial": (u32, [u32, text, text, *MATERIAL_ARRAYS, error_text]),
    "ApiUpdateMaterial": (u32, [u32, u32, *MATERIAL_ARRAYS, error_text]),
    # Lights, miss program, background
    "ApiSetupLights": (u32, [u32, data, u32]),
    "ApiSetMissProgram": (u32, [u32, text, error_text]),
    "ApiSetBackgroundTexture": (u32, [u32, u32]),
    # Geometry
    "ApiSetupTrianglesGeometry": (u32, [u32, u32, u32s, u32s, u32, u32, error_text]),
    "ApiUploadGeometryMeshFaces": (u32, [u32, u32, data, u32, data, u32, error_text]),
    "ApiUploadGeometryMeshNormals": (u32, [u32, u32, data, u32, data, u32, error_text]),
    "ApiUploadGeometryMeshTexCoords": (u32, [u32, u32, data, u32, data, u32, error_text]),
    "ApiSetupBSplinesGeometry": (u32, [u32, u32, u32s, u32s, u32, u32, error_text]),
    "ApiUploadGeometryBSplineIdx": (u32, [u32, u32, data, u32, error_text]),
    "ApiSetupPrimitivesGeometry": (u32, [u32, u32, text, u32s, u32s, u32, u32, error_text]),
    "ApiUploadGeometryBuffers": (u32, [u32, u32, u32, u32s, data_list, u32, error_text]),
    "ApiDownloadGeometryBuffer": (u32, [u32, u32, u32, u32, data, error_text]),
    "ApiFreeGeometryBuffer": (u32, [u32, u32, u32]),
    "ApiSetupConstColor": (u32, [u32, u32, QR7Float3]),
    "ApiSetupGeometryMaterial": (u32, [u32, u32, u32]),
    "ApiSetupDisplacementTexture": (u32, [u32, u32, u32]),
    "ApiDeleteGeometry": (u32, [u32, u32, error_text]),
    # Cameras
    "ApiSetupCamera": (u32, [u32, text, f32s, f32s, f32s, f32, f32, f32, f32, f32, f32, f32, u8, u32s, u64]),
    "ApiSetCurrentCamera": (u32, [u32, u32, error_text]),
    "ApiUpdateCamera": (u32, [u32]),
    "ApiGetCameraGLock": (u32, [u32, u32]),
    "ApiSetCameraGLock": (u32, [u32, u32, u8]),
    "ApiRotateCameraEye": (u32, [u32, u32, f32, f32, u8]),
    "ApiRotateCameraTarget": (u32, [u32, u32, f32, f32, u8]),
    "ApiGetCameraEye": (u32, [u32, u32, f32s]),
    "ApiSetCameraEye": (u32, [u32, u32, f32s, u8]),
    "ApiGetCameraTarget": (u32, [u32, u32, f32s]),
    "ApiSetCameraTarget": (u32, [u32, u32, f32s, u8]),
    "ApiGetCameraUp": (u32, [u32, u32, f32s]),
    "ApiSetCameraUp": (u32, [u32, u32, f32s, u8]),
    "ApiSetCameraFocus": (u32, [u32, u32, f32, u8]),
    "ApiSetCameraFov": (u32, [u32, u32, f32, u8]),
    "ApiSetCameraAperture": (u32, [u32, u32, f32, u8]),
    # Device-program lookup
    "ApiSetupGpuArchitecture": (None, [text]),
    "ApiGpuArchitectureCfg": (None, [text_out]),
    "ApiSetupIncludeDir": (None, [text]),
    "ApiSetupLibraryDir": (None, [text]),
    "ApiCompileToPtx": (i32, [text, error_text]),
    # Post-processing
    "ApiAddPostprocessing": (None, [u32, u32]),
    "ApiSetPostprocGamma": (None, [u32, f32, f32]),
    "ApiSetPostprocLevels": (None, [u32, f32s, f32s]),
    "ApiSetPostprocTonemapGrayTexture": (u32, [u32, u32]),
    "ApiSetPostprocTonemapRedTexture": (u32, [u32, u32]),
    "ApiSetPostprocTonemapGreenTexture": (u32, [u32, u32]),
    "ApiSetPostprocTonemapBlueTexture": (u32, [u32, u32]),
    "ApiSetPostprocAddTexture": (u32, [u32, u32]),
    "ApiSetPostprocMulTexture": (u32, [u32, u32]),
    "ApiSetPostprocDenoiser": (None, [u32, u32, f32]),
}


def _bind(library: ctypes.CDLL, path) -> None:
    for name, (restype, argtypes) in SIGNATURES.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise ImportError(f"quillray7: {path} has no function {name}; rebuild the library") from None
        function.restype = restype
        function.argtypes = argtypes


_raw, library_path = _library.load()
_bind(_raw, library_path)
# Every call runs with the library's standard output routed to the log (see quiet.py).
lib = QuietLibrary(_raw, SIGNATURES)
# The library's exported data word (hybrid-graphics systems: 1 runs CUDA on the discrete GPU).
NvOptimusEnablementCuda = u32.in_dll(_raw, "NvOptimusEnablementCuda")

# Device programs are looked up in the cuda/ folder next to the library before ./cuda/.
lib.ApiSetupLibraryDir(os.fsencode(library_path.parent))
