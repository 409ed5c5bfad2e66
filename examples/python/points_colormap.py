#!/usr/bin/env python3
"""A million points coloured by a scalar through a colormap: a spiral galaxy by temperature."""

import numpy as np

import quillray7
from example_settings import count, output, size, spp

rng = np.random.default_rng(7)
n = count(1_000_000)
radius = np.minimum(rng.gamma(2.0, 1.2, n), 7.0)
arm = rng.integers(0, 2, n) * np.pi  # two arms
angle = radius * 1.4 + arm + rng.normal(0, 0.35, n)
centres = np.stack([radius * np.cos(angle), rng.normal(0, 0.12, n) * np.exp(-radius / 4),
                    radius * np.sin(angle)], axis=1)
temperature = np.exp(-radius / 2.5) + rng.normal(0, 0.05, n)  # hot core, cool rim

with quillray7.Renderer(*size(480, 300), variables={"ambient_color": (0.05, 0.05, 0.07)}) as r:
    r.set_lights([quillray7.sphere_light((0, 20, 12), 2.0, intensity=60)])  # above, out of the view
    points = r.diffuse()
    r.spheres(centres, 0.025 if n > 10_000 else 0.2, points, scalars=temperature, cmap="magma", clim=(0.0, 0.8))
    r.camera(eye=(0, 5.5, 7.5), target=(0, -0.5, 0), fov=40)
    r.render(spp(32), progress=True)
    r.save_png(output("points_colormap.png"))  # sRGB-encoded for display
