#!/usr/bin/env python3
"""A notebook's flow, cell by cell: render, look, change a material, render again.

In Jupyter each "# %%" is a cell; a renderer left as a cell's result shows its picture (a copy:
closing or resizing the renderer later is never refused), and progress=True draws a live bar.
"""

# %%
import quillray7
from example_settings import output, size, spp

r = quillray7.Renderer(*size(320, 200), variables={"ambient_color": (0.35, 0.35, 0.4)})
r.set_lights([quillray7.sphere_light((-3, 5, 4), 0.8, intensity=60)])
ball = r.diffuse((200, 60, 40))  # 0-255 integers are 8-bit sRGB
r.spheres([[0, 1, 0]], 1.0, ball)
r.mesh([[-5, 0, -5], [5, 0, -5], [5, 0, 5], [-5, 0, 5]], [[0, 2, 1], [0, 3, 2]], r.diffuse())
r.camera(eye=(0, 2, 6), target=(0, 0.8, 0), fov=40)
r.render(spp(64), progress=True)
r.save_png(output("notebook_diffuse.png"))
r  # in a notebook: the picture

# %% the same ball in gold: the material changes its program and keeps its id
r.update_material(ball, "metal.cu::__closesthit__metal", base_color=(1.0, 0.78, 0.34), base_roughness=0.25)
r.render(spp(64), progress=True)
r.save_png(output("notebook_metal.png"))
r

# %%
r.close()
