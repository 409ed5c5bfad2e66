#!/usr/bin/env python3
"""A smooth mesh from a height field, coloured by height: a grid of heights, its triangles and normals."""

import numpy as np

import quillray7
from example_settings import output, size, spp

cells = 160
x, z = np.meshgrid(np.linspace(-3, 3, cells + 1), np.linspace(-3, 3, cells + 1))
height = 0.6 * np.exp(-(x**2 + z**2) / 2) * np.cos(2 * x) * np.sin(1.5 * z + 1)

vertices = np.stack([x, height, z], axis=-1).reshape(-1, 3)
index = np.arange((cells + 1) ** 2).reshape(cells + 1, cells + 1)
a, b, c, d = index[:-1, :-1], index[:-1, 1:], index[1:, :-1], index[1:, 1:]
faces = np.concatenate([np.stack([a, c, b], -1).reshape(-1, 3), np.stack([b, c, d], -1).reshape(-1, 3)])

# Smooth normals: the height field's gradient, n = (-dh/dx, 1, -dh/dz).
dz, dx = np.gradient(height, z[:, 0], x[0])
normals = np.stack([-dx, np.ones_like(height), -dz], axis=-1).reshape(-1, 3)
normals /= np.linalg.norm(normals, axis=1, keepdims=True)

with quillray7.Renderer(*size(480, 300), variables={"ambient_color": (0.25, 0.28, 0.35)}) as r:
    r.set_lights([quillray7.sphere_light((-4, 6, 3), 0.8, intensity=60)])
    r.mesh(vertices, faces, r.diffuse((1.0, 1.0, 1.0)), normals=normals, scalars=height.ravel(), cmap="viridis")
    r.camera(eye=(4.5, 3.5, 5.5), target=(0, 0, 0), fov=35)
    r.render(spp(64), progress=True)
    r.save_png(output("height_field.png"))
