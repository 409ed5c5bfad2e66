"""python -m quillray7.distributed SCENE.json (--scheduler ADDRESS | --local N) --spp N --output OUT.png

Renders a scene file on the workers of a Dask scheduler, or of a cluster of N worker processes
started on this machine (bound to 127.0.0.1), with a progress bar on standard error. With
--frames ANIMATION.json (a JSON array of frames, each with any of eye, target, up, fov and
variables) it renders every frame, frames in parallel, and writes each one as it arrives to
--output formatted with the frame's index (for example "frame-{:04d}.png").
"""

from __future__ import annotations

import argparse
import json
import os
import sys


def _arguments(argv):
    parser = argparse.ArgumentParser(prog="python -m quillray7.distributed",
                                     description="Render a scene file on a Dask cluster.")
    parser.add_argument("scene", help="the scene file (on storage every worker sees, unless --ship)")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler, e.g. tcp://10.0.0.5:8786")
    where.add_argument("--local", metavar="N", type=int, help="start N worker processes on this machine")
    parser.add_argument("--spp", type=int, default=64, help="samples per pixel (default 64)")
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=400)
    parser.add_argument("--output", default="render.png", help="the PNG (a pattern with --frames)")
    parser.add_argument("--tasks", type=int, help="sample ranges to cut the picture into (default 4 per worker)")
    parser.add_argument("--ship", action="store_true",
                        help="send the scene's files through the scheduler instead of reading them on every worker")
    parser.add_argument("--frames", metavar="ANIMATION.json", help="render the frames of this animation")
    parser.add_argument("--host", default="127.0.0.1", help="where --local binds its scheduler (default 127.0.0.1)")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    arguments = parser.parse_args(argv)
    if arguments.frames is not None and "{" not in arguments.output:
        parser.error("--output: with --frames, a pattern for the frames' files, such as frame-{:04d}.png")
    for name in ("spp", "width", "height", "local", "tasks"):
        value = getattr(arguments, name)
        if value is not None and value < 1:
            parser.error(f"--{name}: expected a positive integer, got {value}")
    return arguments


def _local_cluster(workers: int, host: str):
    from distributed import LocalCluster

    # The workers share the cores: each renders with its part of them.
    threads = str(max(1, (os.cpu_count() or 1) // workers))
    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host=host, scheduler_port=0,
                        dashboard_address=None, env={"QUILLRAY_CPU_THREADS": os.environ.get("QUILLRAY_CPU_THREADS",
                                                                                             threads)})


def _frames(path: str) -> list:
    with open(path, encoding="utf-8") as file:
        frames = json.load(file)
    if not isinstance(frames, list) or not frames:
        raise ValueError(f"{path}: expected a JSON array of frames")
    return frames


def _render(client, arguments) -> None:
    from ..progress import ProgressBar
    from .client import SceneRender

    with SceneRender(client, arguments.scene, arguments.width, arguments.height, ship=arguments.ship) as scene:
        if arguments.frames is None:
            progress = None if arguments.quiet else True
            scene.render(arguments.spp, tasks=arguments.tasks, progress=progress)
            scene.renderer.save_png(arguments.output)
            print(f"wrote {arguments.output}", file=sys.stderr)
            return
        frames = _frames(arguments.frames)
        bar = None if arguments.quiet else ProgressBar("frames")
        for done, (index, _) in enumerate(scene.frames(frames, arguments.spp, arguments.output), start=1):
            if bar:
                bar(done, len(frames))
        print(f"wrote {len(frames)} frames to {arguments.output}", file=sys.stderr)


def main(argv=None) -> int:
    arguments = _arguments(argv)
    try:
        from distributed import Client
    except ImportError:
        print("quillray7.distributed: Dask's distributed is not installed (Debian: python3-distributed)",
              file=sys.stderr)
        return 1
    from ..errors import QuillrayError

    try:
        if arguments.local:
            with _local_cluster(arguments.local, arguments.host) as cluster, Client(cluster) as client:
                _render(client, arguments)
        else:
            with Client(arguments.scheduler) as client:
                _render(client, arguments)
    except (QuillrayError, ValueError, OSError) as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
