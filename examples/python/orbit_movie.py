#!/usr/bin/env python3
"""A 30-frame turntable orbit as a movie: PNG frames, and MP4 and GIF where ffmpeg is installed."""

import numpy as np

import quillray7
from example_settings import output, size, spp

t = np.linspace(0, 6 * np.pi, 240)
helix = np.stack([np.cos(t), t / 6 - 1.5, np.sin(t)], axis=1)

with quillray7.Renderer(*size(240, 160), variables={"ambient_color": (0.3, 0.3, 0.35)}) as r:
    r.set_lights([quillray7.sphere_light((-3, 5, 4), 0.8, intensity=50)])
    r.spheres(helix, 0.12, r.metal(roughness=0.3), scalars=t, cmap="viridis")
    r.mesh([[-3, -1.7, -3], [3, -1.7, -3], [3, -1.7, 3], [-3, -1.7, 3]], [[0, 2, 1], [0, 3, 2]], r.diffuse())
    camera = r.camera(eye=(0, 1.5, 6), target=(0, 0, 0), fov=40)
    movie = r.render_movie(output("orbit"), camera.orbit_path(30), spp(16), formats=("mp4", "gif"), fps=15,
                           progress=True)
    print("frames:", len(movie.frames), "movies:", *movie.movies)
