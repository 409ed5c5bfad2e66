"""The ctypes bindings against the public header: every exported name bound, with the header's
result and parameter types."""

import ctypes
import re
from ctypes import POINTER, c_char, c_char_p, c_float, c_int32, c_uint8, c_uint32, c_uint64, c_void_p
from pathlib import Path

import pytest

from quillray7 import _native

HEADER = Path(__file__).resolve().parents[2] / "include" / "quillray7" / "quillray7.h"

C_TYPES = {
    "void": None,
    "uint8_t": c_uint8,
    "int32_t": c_int32,
    "uint32_t": c_uint32,
    "uint64_t": c_uint64,
    "float": c_float,
    "QR7Float3": _native.QR7Float3,
    "const char*": c_char_p,
    "char*": POINTER(c_char),
    "const char* const*": POINTER(c_char_p),
    "const int32_t*": POINTER(c_int32),
    "const uint32_t*": POINTER(c_uint32),
    "uint32_t*": POINTER(c_uint32),
    "const uint64_t*": POINTER(c_uint64),
    "const float*": POINTER(c_float),
    "float*": POINTER(c_float),
    "const void*": c_void_p,
    "void*": c_void_p,
    "void**": POINTER(c_void_p),
    "const void* const*": POINTER(c_void_p),
}


def _normalised(declaration: str) -> str:
    return re.sub(r"\s+", " ", re.sub(r"\s*\*", "*", declaration)).strip()


def _parameter_type(parameter: str) -> str:
    """The type of `uint32_t* out`, `const char* const* names`, or `void`."""
    parameter = _normalised(parameter)
    return parameter if parameter == "void" else re.fullmatch(r"(.*?)\s*\w+", parameter).group(1)


def _header_declarations():
    text = re.sub(r"/\*.*?\*/|//[^\n]*", "", HEADER.read_text(), flags=re.S)
    text = text.split("#define QR7_API", 1)[1].split("\n", 1)[1]  # past the macro's own definition
    functions, data = {}, {}
    for declaration in re.findall(r"QR7_API\s+([^;]*);", text):
        function = re.fullmatch(r"(.*?)\b(\w+)\s*\((.*)\)", declaration, flags=re.S)
        if function:
            result, name, parameters = function.groups()
            types = [] if parameters.strip() == "void" else [_parameter_type(p) for p in parameters.split(",")]
            functions[name] = (_normalised(result), types)
        else:
            result, name = re.fullmatch(r"(.*?)\b(\w+)", declaration.strip()).groups()
            data[name] = _normalised(result)
    return functions, data


FUNCTIONS, DATA = _header_declarations()


def test_the_header_parses_into_functions_and_the_data_word():
    assert "ApiCreatePathTracer" in FUNCTIONS and "ApiSetPostprocDenoiser" in FUNCTIONS
    assert DATA == {"NvOptimusEnablementCuda": "uint32_t"}


@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_every_function_is_bound_with_the_header_types(name):
    result, parameters = FUNCTIONS[name]
    assert name in _native.SIGNATURES, f"{name} is not bound"
    function = getattr(_native.lib, name)
    assert function.restype is C_TYPES[result]
    assert len(function.argtypes) == len(parameters)
    assert list(function.argtypes) == [C_TYPES[p] for p in parameters]


def test_no_binding_names_a_function_the_header_lacks():
    assert sorted(set(_native.SIGNATURES) - set(FUNCTIONS)) == []


def test_the_data_word_and_the_float3_record_match_the_header():
    assert isinstance(_native.NvOptimusEnablementCuda, c_uint32)
    assert _native.NvOptimusEnablementCuda.value in (0, 1)
    assert [(name, kind) for name, kind in _native.QR7Float3._fields_] == [("x", c_float), ("y", c_float),
                                                                          ("z", c_float)]
    assert ctypes.sizeof(_native.QR7Float3) == 12
