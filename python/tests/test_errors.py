"""Bad arguments raise ValueError naming the argument before anything reaches the library; the
library's own failures raise QuillrayError with its text."""

import numpy as np
import pytest

import quillray7

ONE = [[0, 0, 0]]
SQUARE = [[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]]

BAD_ARGUMENTS = [
    ("centres of two components", lambda r, m: r.spheres([[0, 0]], 1.0, m), r"centres must have shape \(N, 3\)"),
    ("no centres", lambda r, m: r.spheres(np.zeros((0, 3)), 1.0, m), "centres is empty"),
    ("text centres", lambda r, m: r.spheres([["a", "b", "c"]], 1.0, m), "centres must hold integers or floats"),
    ("ragged centres", lambda r, m: r.spheres([[0, 0, 0], [1, 2]], 1.0, m), "centres is not a numeric array"),
    ("a NaN centre", lambda r, m: r.spheres([[0, np.nan, 0]], 1.0, m), "centres holds a NaN or infinite value"),
    ("a centre beyond float32", lambda r, m: r.spheres([[1e39, 0, 0]], 1.0, m), "beyond float32"),
    ("radii of another count", lambda r, m: r.spheres(ONE * 3, [1, 2], m), "radii has 2 elements where 3"),
    ("a negative radius", lambda r, m: r.spheres(ONE, [-1], m), "radii must be positive"),
    ("one axis", lambda r, m: r.spheres(ONE, 1, m, axes=(ONE,)), "axes must be two"),
    ("edges of another count", lambda r, m: r.parallelograms(ONE, ONE * 2, ONE, m), "u has 2 elements where 1"),
    ("a flat w", lambda r, m: r.parallelepipeds(ONE, ONE, ONE, [[0, 0]], m), r"w must have shape \(N, 3\)"),
    ("Bezier points of three", lambda r, m: r.bezier_tubes(np.zeros((1, 3, 3)), 0.1, m),
     r"control_points must have shape \(N, 4, 3\)"),
    ("float faces", lambda r, m: r.mesh(SQUARE, [[0.0, 1.0, 2.0]], m), "faces must hold integers, not float64"),
    ("a face beyond the vertices", lambda r, m: r.mesh(SQUARE, [[0, 1, 4]], m), "faces refers to element 4 of vertices"),
    ("a negative face index", lambda r, m: r.mesh(SQUARE, [[0, -1, 2]], m), "faces holds a negative index"),
    ("normals not one per vertex", lambda r, m: r.mesh(SQUARE, [[0, 1, 2]], m, normals=ONE),
     "normals has 1 elements where 4"),
    ("normal faces beyond the normals", lambda r, m: r.mesh(SQUARE, [[0, 1, 2]], m, normals=ONE,
                                                            normal_faces=[[0, 0, 1]]), "normal_faces refers"),
    ("uv faces without uvs", lambda r, m: r.mesh(SQUARE, [[0, 1, 2]], m, uv_faces=[[0, 1, 2]]),
     "uv_faces is given without uvs"),
    ("a cubic curve of three points", lambda r, m: r.curves(SQUARE[:3], 0.1, m), "needs at least 4 control points"),
    ("a segment past the points", lambda r, m: r.curves(SQUARE, 0.1, m, basis="linear", segments=[3]),
     "segments: a linear segment starting at point 3"),
    ("an unknown basis", lambda r, m: r.curves(SQUARE, 0.1, m, basis="bezier"), "basis must be one of"),
    ("a colour of two", lambda r, m: r.spheres(ONE, 1, m, color=(1, 1)), "color must be 3 numbers"),
    ("int64 texture pixels", lambda r, m: r.texture(np.zeros((2, 2), dtype=np.int64)), "pixels must be uint8, uint16"),
    ("five texture channels", lambda r, m: r.texture(np.zeros((2, 2, 5), dtype=np.uint8)), "pixels must have shape"),
    ("an unknown address mode", lambda r, m: r.texture(np.zeros((2, 2), np.uint8), "repeat"), "address_mode"),
    ("a misspelt material parameter", lambda r, m: r.material(base_colour=(1, 0, 0)),
     "unknown material parameter 'base_colour'"),
    ("fractional flags", lambda r, m: r.material(flags=1.5), "material parameter 'flags' must be an integer"),
    ("a base colour of two", lambda r, m: r.material(base_color=(1, 0)), "'base_color' must be four numbers or three"),
    ("an unknown scene variable", lambda r, m: r.set_variables(bg_colour=(0, 0, 0)), "unknown scene variable"),
    ("a float segment range", lambda r, m: r.set_variables(path_seg_range=(1.5, 2)), "'path_seg_range' must be two"),
    ("a pixel outside the image", lambda r, m: r.pick(48, 0), "x must be a pixel index from 0 to 47"),
    ("zero samples", lambda r, m: r.render(0), "spp must be a positive integer"),
    ("an unknown readback mode", lambda r, m: setattr(r, "readback", "rgb8"), "readback must be one of"),
    ("an unknown stage", lambda r, m: r.add_postprocessing("blur"), "stage must be one of"),
    ("a light of no size", lambda r, m: quillray7.sphere_light(ONE[0], 0.0), "radius must be positive"),
    ("not a light", lambda r, m: r.set_lights([(0, 0, 0)]), "lights must be LightData"),
]


@pytest.mark.parametrize("case, call, message", BAD_ARGUMENTS, ids=[case[0] for case in BAD_ARGUMENTS])
def test_bad_arguments_raise_value_errors_naming_them(renderer, red, case, call, message):
    with pytest.raises(ValueError, match=message):
        call(renderer, red)


def test_a_refused_argument_leaves_no_geometry_behind(renderer, red):
    with pytest.raises(ValueError):
        renderer.spheres([[0, 0, 0]], [-1.0], red)
    renderer.render(1)
    assert renderer.pick(24, 16) is None


BAD_PROGRAMS = [
    ("material", lambda r, m: r.material("nosuch.cu::__closesthit__x")),
    ("miss program", lambda r, m: r.set_miss_program("nosuch.cu::__miss__x")),
    ("intersection program", lambda r, m: r.spheres([[0, 0, 0]], 1.0, m, intersection="nosuch.cu::__intersection__x")),
    ("camera program", lambda r, m: r.camera(program="nosuch.cu::__raygen__x")),
    ("program file", lambda r, m: quillray7.load_program("nosuch.cu")),
]


@pytest.mark.parametrize("case, call", BAD_PROGRAMS, ids=[case[0] for case in BAD_PROGRAMS])
def test_a_bad_program_name_raises_the_library_text(renderer, red, case, call):
    with pytest.raises(quillray7.QuillrayError, match=r"failed: .*nosuch\.cu"):
        call(renderer, red)


LONG_FILE = "n" * 20000 + ".cu"
LONG_PROGRAMS = [
    ("material", lambda r: r.material(LONG_FILE + "::__closesthit__x")),
    ("miss program", lambda r: r.set_miss_program(LONG_FILE + "::__miss__x")),
    ("program file", lambda r: quillray7.load_program(LONG_FILE)),
]


@pytest.mark.parametrize("case, call", LONG_PROGRAMS, ids=[case[0] for case in LONG_PROGRAMS])
def test_a_long_program_name_is_quoted_shortened(renderer, case, call):
    with pytest.raises(quillray7.QuillrayError) as raised:
        call(renderer)
    library_text = str(raised.value).split(" failed: ", 1)[1]
    assert "n" * 256 + "\u2026)" in library_text
    assert len(library_text.encode()) < 1024


def test_an_unknown_material_raises_the_library_text(renderer):
    with pytest.raises(quillray7.QuillrayError, match="Material not found"):
        renderer.spheres([[0, 0, 0]], 1.0, 999999)


def test_a_scene_that_cannot_compile_fails_the_render(renderer, red):
    renderer.set_miss_program("miss.cu::__miss__nosuch")
    with pytest.raises(quillray7.QuillrayError, match="rendering failed"):
        renderer.render(1)
