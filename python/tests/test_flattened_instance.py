"""A scene of one geometry is one identity instance, which the CPU device traces without Embree's
instance level: its images are bit for bit those of the general path
(QUILLRAY_CPU_FLATTEN_SINGLE_INSTANCE=0), on one device and on two."""

import json
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

import quillray7

QR7_RENDER = Path(quillray7.library_path).parent.parent / "bin" / "qr7-render"

LIGHT = {"kind": "sphere", "position": [3, 3, 4], "radius": 0.5, "intensity": 40}
CAMERA = {"eye": [0.3, 0.8, 4], "target": [0, 0, 0], "fov": 45}
MATERIALS = {"red": {"parameters": {"base_color": [0.8, 0.2, 0.2]}},
             "glass": {"radiance": "dielectric.cu::__closesthit__dielectric", "parameters": {"refraction_index": [1.5, 1.5, 1.5]}}}
GEOMETRIES = {
    "spheres": {"kind": "spheres", "material": "glass", "centres": [[0, 0, 0], [1.2, 0.3, -0.5]], "radii": [1, 0.4]},
    "mesh": {"kind": "mesh", "material": "red",
             "vertices": [[-2, -1, -2], [2, -1, -2], [2, -1, 2], [-2, -1, 2], [0, 1, 0]],
             "faces": [[0, 2, 1], [0, 3, 2], [0, 1, 4], [1, 2, 4], [2, 3, 4], [3, 0, 4]]},
    "curves": {"kind": "curves_linear", "material": "red",
               "points": [[-1.5, -0.5, 0], [0, 0.8, 0.3], [1.5, -0.2, -0.2]], "radii": [0.2, 0.3, 0.1]},
}


def render(scene: Path, output: Path, environment: dict, devices: str) -> bytes:
    env = dict(os.environ, **environment)
    subprocess.run([QR7_RENDER, scene, "--width", "40", "--height", "30", "--spp", "4", "--devices", devices,
                    "--output", output.with_suffix(".png"), "--float", output, "--quiet"],
                   check=True, stdout=subprocess.DEVNULL, env=env)
    return output.read_bytes()


@pytest.mark.skipif(not QR7_RENDER.is_file(), reason=f"qr7-render is not built beside the library ({QR7_RENDER})")
@pytest.mark.parametrize("geometries", [["spheres"], ["mesh"], ["curves"], ["mesh", "spheres"]],
                         ids=lambda names: "+".join(names))
def test_one_instance_renders_the_bits_of_the_instance_path_on_one_device_and_two(tmp_path, geometries):
    scene = tmp_path / "scene.json"
    scene.write_text(json.dumps({"camera": CAMERA, "lights": [LIGHT], "materials": MATERIALS,
                                 "geometries": [GEOMETRIES[name] for name in geometries]}))
    images = {}
    for devices in ("0", "0,1"):
        for flatten in ("1", "0"):
            environment = {"QUILLRAY_CPU_DEVICES": "2", "QUILLRAY_CPU_FLATTEN_SINGLE_INSTANCE": flatten}
            images[devices, flatten] = render(scene, tmp_path / f"{devices}-{flatten}.pfm", environment, devices)
    reference = images["0", "0"]
    pixels = np.frombuffer(reference[-40 * 30 * 12:], dtype=np.float32)
    assert len(np.unique(pixels)) > 10, "the scene shows nothing to compare"
    for key, image in images.items():
        assert image == reference, f"devices {key[0]}, flattening {key[1]}"
