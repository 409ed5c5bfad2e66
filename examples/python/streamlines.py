#!/usr/bin/env python3
"""Streamlines of a vortex: tubes whose radius and colour follow the flow's speed."""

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

angle = np.linspace(0, 2 * np.pi, count(48), endpoint=False)
seeds = np.stack([2.2 * np.cos(angle), np.full_like(angle, -1.5), 2.2 * np.sin(angle)], axis=1)
lines = [seeds]
for _ in range(count(150)):
    lines.append(rk4(lines[-1]))
paths = np.stack(lines, axis=1)  # (lines, points, 3)

# Each step a straight cubic Bezier segment (control points at thirds), radius by speed.
start, end = paths[:, :-1].reshape(-1, 3), paths[:, 1:].reshape(-1, 3)
control = np.stack([start, start + (end - start) / 3, start + 2 * (end - start) / 3, end], axis=1)
speed = np.linalg.norm(velocity(paths.reshape(-1, 3)), axis=1).reshape(paths.shape[:2])
radii = 0.01 + 0.03 * np.stack([speed[:, :-1].ravel(), speed[:, 1:].ravel()], axis=1) / speed.max()

with quillray7.Renderer(*size(480, 300), variables={"ambient_color": (0.25, 0.25, 0.3)}) as r:
    r.set_lights([quillray7.sphere_light((3, 8, 6), 1.0, intensity=60)])
    r.bezier_tubes(control, radii, r.diffuse((1.0, 1.0, 1.0)), scalars=speed[:, :-1].ravel(), cmap="coolwarm")
    r.camera(eye=(0, 2.2, 7), target=(0, -0.4, 0), fov=40)
    r.render(spp(32), progress=True)
    r.save_png(output("streamlines.png"))
