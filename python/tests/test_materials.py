"""Named materials, program names checked when a material is made, and changing its programs."""

import numpy as np
import pytest

import quillray7
from conftest import pixel_of

CENTRE = pixel_of((0, 0, 1))  # the front of the unit sphere at the origin


def _centre_colour(renderer):
    renderer.render(1)
    return renderer.image()[CENTRE[1], CENTRE[0], :3].tolist()


@pytest.mark.parametrize("make", [
    lambda r: r.diffuse((0.5, 0.5, 0.5), roughness=0.5),
    lambda r: r.metal((255, 200, 80), roughness=0.2),
    lambda r: r.glass(1.33),
    lambda r: r.glass((1.5, 1.52, 1.54), tint=(0.9, 1, 0.9), absorption=(0.5, 0.8, 0.9), absorption_length=0.3),
    lambda r: r.emissive((1, 0.5, 0.2), strength=4),
    lambda r: r.diffuse(hidden=True, two_sided=False, surface_albedo=(0.5, 0.5, 0.5)),
])
def test_named_materials_render(renderer, make):
    renderer.spheres(np.zeros((1, 3)), 1.0, make(renderer))
    renderer.render(1)


def test_an_unlit_material_shows_its_colour_read_by_the_colour_rules(renderer):
    renderer.spheres(np.zeros((1, 3)), 1.0, renderer.unlit(np.array([255, 0, 0], dtype=np.uint8)))
    assert _centre_colour(renderer) == [255, 0, 0]


@pytest.mark.parametrize("call, error, message", [
    (lambda r: r.material("metal.cu::__closesthit__metl"), quillray7.ProgramError,
     r"metal\.ir has no entry '__closesthit__metl' \(its __closesthit__ entries: __closesthit__metal, "
     r"__closesthit__occlusion\)"),
    (lambda r: r.material("diffuse.cu::__closesthit__diffuse", "metal.cu::__closesthit__occlusio"),
     quillray7.ProgramError, "no entry '__closesthit__occlusio'"),
    (lambda r: r.material("metal.cu"), quillray7.ProgramError, "named 'file.cu::entry'"),
    (lambda r: r.material("metal.cu::__miss__metal"), quillray7.ProgramError, "starts with '__closesthit__'"),
    (lambda r: r.material("nosuch.cu::__closesthit__x"), quillray7.QuillrayError, "nosuch.cu"),
    (lambda r: r.diffuse(base_color=(1, 0, 0)), ValueError, "base_color is set by this material's own keywords"),
])
def test_bad_programs_fail_when_the_material_is_made(renderer, call, error, message):
    with pytest.raises(error, match=message):
        call(renderer)


def test_update_material_changes_the_program_for_every_geometry_of_it(renderer):
    ball = renderer.diffuse((0.8, 0.8, 0.8))
    renderer.spheres(np.zeros((1, 3)), 1.0, ball)
    renderer.update_material(ball, "unlit.cu::__closesthit__unlit", base_color=(0, 1, 0))
    assert _centre_colour(renderer) == [0, 255, 0]
    renderer.update_material(ball, base_color=(0, 0, 1))  # parameters reach the material that took over
    assert _centre_colour(renderer) == [0, 0, 255]
    renderer.spheres([[3, 0, -5]], 0.1, ball)  # new geometry gets the new programs too
    assert _centre_colour(renderer) == [0, 0, 255]
    with pytest.raises(quillray7.ProgramError, match="no entry"):
        renderer.update_material(ball, "unlit.cu::__closesthit__unlt")
    assert _centre_colour(renderer) == [0, 0, 255]
