"""Rendering past one machine: the samples of a picture, or the frames of an animation, rendered
on the workers of a Dask cluster (`distributed`) and merged on the client.

The library picks every path's random numbers from its pixel and its sample index alone, and
the scene variable ``sample_offset`` shifts the index, so samples [a, b) rendered on any worker
are the very samples a local render draws. Workers return linear sums; the client merges them,
hands them to a renderer of its own (``ApiLoadAccumulation``) and runs the scene's
post-processing chain and denoiser there. See docs/distributed.md.

Whoever can reach a Dask scheduler can run code on its workers: keep schedulers on networks you
trust (127.0.0.1 for one machine).
"""

from .accumulation import MergedAccumulation
from .client import DistributedRenderError, Rendered, SceneRender, render, split_samples
from .tasks import Frame, RangeResult, SceneTask, TaskFailure
from .worker import forget_scene, render_samples

__all__ = [
    "DistributedRenderError", "Frame", "MergedAccumulation", "RangeResult", "Rendered", "SceneRender", "SceneTask",
    "TaskFailure", "forget_scene", "render", "render_samples", "split_samples",
]
