"""Throughput of quillray7.distributed on one machine: LocalClusters of 1, 2 and 4 worker processes
(QUILLRAY_CPU_THREADS = cores / workers each) against one process rendering with every thread,
and the cost of a task beyond its rendering. Run by hand (it is not part of the tests):

    QUILLRAY_LIBRARY=build/release/lib/libquillray7.so PYTHONPATH=python \\
        python3 bench/distributed_throughput.py --spp 256

Throughput is samples per pixel per second of the whole picture, end to end on the client
(tasks, transfers, the merge and the post-processing of every intermediate image). Each figure
is the best of --repeats runs, measured in this run against the one-process figure, since
absolute times on shared machines drift.
"""

from __future__ import annotations

import argparse
import os
import time
from pathlib import Path

from distributed import Client, LocalCluster

ROOT = Path(__file__).resolve().parents[1]


def cores() -> int:
    return len(os.sched_getaffinity(0))


def pin_to_multiple_of(workers: list[int]) -> None:
    """Keeps the largest number of this process's CPUs that every worker count divides, so each
    cluster uses all of them (15 CPUs and 4 workers would leave 3 idle); the workers inherit it."""
    cpus = sorted(os.sched_getaffinity(0))
    step = max(workers)
    while any(step % count for count in workers):
        step += 1
    keep = max(step, len(cpus) // step * step)
    os.sched_setaffinity(0, cpus[:keep])


def one_process(scene: str, width: int, height: int, spp: int, repeats: int) -> float:
    """Seconds for `spp` samples in this process with every thread (scene loaded and compiled first)."""
    import quillray7

    with quillray7.Renderer(width, height, readback="none") as renderer:
        quillray7.load_scene(renderer, scene)
        renderer.render(1)
        return min(_timed(lambda: renderer.render(spp, batch=spp)) for _ in range(repeats))


def cluster_run(scene: str, width: int, height: int, spp: int, workers: int, tasks_per_worker: int,
                repeats: int) -> tuple[float, float]:
    """Seconds for `spp` samples on `workers` processes, and the milliseconds a task costs beyond
    rendering (many one-sample tasks of a 8 x 8 image)."""
    from quillray7.distributed import SceneRender, render_samples

    threads = str(max(1, cores() // workers))
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1", scheduler_port=0,
                      dashboard_address=None, env={"QUILLRAY_CPU_THREADS": threads}) as cluster, \
            Client(cluster) as client:
        with SceneRender(client, scene, width, height, readback="none") as render:
            client.run(render_samples, render.task, None, 0, 1)  # every worker loads and compiles
            seconds = min(_timed(lambda: render.render(spp, tasks=workers * tasks_per_worker))
                          for _ in range(repeats))
        with SceneRender(client, scene, 8, 8, readback="none") as tiny:
            client.run(render_samples, tiny.task, None, 0, 1)
            count = 50 * workers
            overhead = _timed(lambda: tiny.render(count, tasks=count)) / count * workers * 1000
        return seconds, overhead


def _timed(work) -> float:
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scene", default=str(ROOT / "examples" / "scenes" / "gallery.json"))
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=400)
    parser.add_argument("--spp", type=int, default=256)
    parser.add_argument("--workers", default="1,2,4")
    parser.add_argument("--tasks-per-worker", type=int, default=2)
    parser.add_argument("--repeats", type=int, default=2)
    arguments = parser.parse_args()
    worker_counts = [int(count) for count in arguments.workers.split(",")]

    pin_to_multiple_of(worker_counts)
    os.environ["QUILLRAY_CPU_THREADS"] = str(cores())
    base = one_process(arguments.scene, arguments.width, arguments.height, arguments.spp, arguments.repeats)
    print(f"{cores()} cores, {arguments.width}x{arguments.height}, {arguments.spp} spp, load "
          f"{os.getloadavg()[0]:.1f}")
    print(f"one process, {cores()} threads: {base:.2f} s ({arguments.spp / base:.1f} spp/s)")
    for workers in worker_counts:
        seconds, overhead = cluster_run(arguments.scene, arguments.width, arguments.height, arguments.spp, workers,
                                        arguments.tasks_per_worker, arguments.repeats)
        task_seconds = seconds / arguments.tasks_per_worker
        print(f"{workers} workers x {max(1, cores() // workers)} threads: {seconds:.2f} s, "
              f"{base / seconds:.2f} of one process, tasks of {task_seconds:.1f} s, "
              f"{overhead:.1f} ms per task beyond rendering")


if __name__ == "__main__":
    main()
