#!/usr/bin/env python3
"""5,000 streamlines of a vortex as one set of round curves, radius and colour by the flow's speed."""

import numpy as np

import quillray7
from example_settings import count, output, size, spp


def velocity(p):  # a vortex about y that draws fluid inwards and lifts it
    x, z = p[:, 0], p[:, 2]
    spin = 1.2 / (0.5 + x**2 + z**2)
    return np.stack([-z * spin - 0.15 * x, np.full_like(x, 0.5), x * spin - 0.15 * z], axis=1)


def rk4(p, h=0.03):  # one fourth-order Runge-Kutta step
    k1 = velocity(p)
    k2 = velocity(p + h / 2 * k1)
    k3 = velocity(p + h / 2 * k2)
    return p + h / 6 * (k1 + 2 * k2 + 2 * k3 + velocity(p + h * k3))

rng = np.random.default_rng(5)
n = count(5000)
radius, angle = rng.uniform(0.4, 2.6, n), rng.uniform(0, 2 * np.pi, n)
lines = [np.stack([radius * np.cos(angle), rng.uniform(-1.8, 0.2, n), radius * np.sin(angle)], axis=1)]
for _ in range(60):
    lines.append(rk4(lines[-1]))
paths = np.stack(lines, axis=1)  # (strands, points per strand, 3)
points = paths.reshape(-1, 3)
speed = np.linalg.norm(velocity(points), axis=1)
k = paths.shape[1]  # a cubic strand of k points has k - 3 segments
segments = (np.arange(n)[:, np.newaxis] * k + np.arange(k - 3)).ravel()

with quillray7.Renderer(*size(480, 300), variables={"ambient_color": (0.25, 0.25, 0.3)}) as r:
    r.set_lights([quillray7.sphere_light((3, 8, 6), 1.0, intensity=60)])
    r.curves(points, 0.002 + 0.01 * speed / speed.max(), r.diffuse((1.0, 1.0, 1.0)), segments=segments,
             scalars=speed, cmap="plasma")
    r.camera(eye=(0, 3.5, 8.5), target=(0, -0.3, 0), fov=40)
    r.render(spp(32), progress=True)
    r.save_png(output("streamlines.png"))
