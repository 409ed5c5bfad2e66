#!/usr/bin/env python3
"""Time to quality: how long the path tracer of this build and of an older build take to reach
35 and 40 dB PSNR on three scenes, measured in one run with the two builds alternating.

    bench/time_to_quality/time_to_quality.py --old-lib /tmp/old/build/release/lib [--size 320x240]

Each build renders in a worker process of its own (worker.py, its library named by
QUILLRAY_LIBRARY). Both accumulate checkpoints of 1, 2, 4, ... samples per pixel; one checkpoint's
launches of the old build, then the same of the new one (the order swapped every repeat), so
load on a shared machine affects both alike. Only the launches are timed; each segment's time is
the median over the repeats.

The reference is the OLD build's: a change that moves the image (a bias) must not look good
against its own converged image. It is the mean of frames N to 2N of one accumulation, N =
reference_spp >= max_spp: the first frames are the measured images' own samples, and the old
sampler's frames 0 to 2N, like 0 to N, are one stratified set, so a reference ending anywhere
else would carry the measured images' error with the opposite sign and flatter the new build.
It is made once and cached keyed by the old library's files. The difference of its two halves
bounds its noise from above (the halves of a stratified set err in opposite directions); the
report prints that bound.
PSNR is of the display-referred image (exposure 1, gamma 2.2, clamped to [0, 1]), as
bench/denoiser_quality measures it.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
REPOSITORY = HERE.parent.parent
SCENES = ("spheres", "height_field", "curves")
THRESHOLDS = (35.0, 40.0)
WARM_UP_FRAMES = 8


def display(linear: np.ndarray) -> np.ndarray:
    return np.clip(np.power(np.maximum(linear, 0.0), 1.0 / 2.2), 0.0, 1.0)


def python_package_of(library: Path) -> Path:
    """The Python package of the tree that built the library (build/release/lib/ three levels
    below its root), so that an older build is driven by its own bindings; else this tree's."""
    own = library.resolve().parent.parent.parent.parent / "python"
    return own if (own / "quillray7" / "__init__.py").is_file() else REPOSITORY / "python"


def worker_environment(library: Path, **variables: str) -> dict:
    """The environment of a worker process that renders with `library` through its own bindings."""
    return dict(os.environ, QUILLRAY_LIBRARY=str(library),
                PYTHONPATH=os.pathsep.join([str(python_package_of(library)), str(HERE)]), **variables)


class Worker:
    """One build's renderer of one scene, in its own process."""

    def __init__(self, library: Path, scene: str, width: int, height: int, scratch: Path, name: str) -> None:
        environment = worker_environment(library)
        self.name = name
        self._image = scratch / f"{name}-{scene}.npy"
        self._process = subprocess.Popen([sys.executable, str(HERE / "worker.py"), scene, str(width), str(height)],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=environment)
        self._answer()

    def _answer(self) -> dict:
        for line in self._process.stdout:
            if line.startswith("{"):  # the library writes messages of its own to standard output
                return json.loads(line)
        raise RuntimeError(f"the {self.name} worker ended (status {self._process.wait()})")

    def _ask(self, request: dict) -> dict:
        self._process.stdin.write(json.dumps(request) + "\n")
        self._process.stdin.flush()
        return self._answer()

    def restart(self) -> None:
        self._ask({"restart": True})

    def render(self, frames: int) -> tuple[float, np.ndarray]:
        """Renders `frames` more frames: the launches' seconds and the mean image so far."""
        answer = self._ask({"render": frames, "image": str(self._image)})
        return answer["seconds"], np.load(self._image)

    def close(self) -> None:
        self._process.stdin.close()
        self._process.wait()


def library_file(path: Path) -> Path:
    return path / "libquillray7.so" if path.is_dir() else path


def library_digest(library: Path) -> str:
    """Of the library, the libraries beside it and its device programs: a rebuilt old tree makes
    a new reference."""
    digest = hashlib.sha256()
    folder = library.parent
    for file in sorted([*folder.glob("*.so"), *(folder / "cuda").glob("*.ir")]):
        digest.update(file.name.encode())
        digest.update(file.read_bytes())
    digest.update((HERE / "scenes.py").read_bytes())
    return digest.hexdigest()[:16]


def reference(old: Worker, scene: str, args, cache: Path, digest: str) -> tuple[np.ndarray, float]:
    """The old build's display-referred reference and a bound of its noise (mean squared)."""
    frames = args.reference_spp
    file = cache / f"ttq-{scene}-{args.width}x{args.height}-{frames}to{2 * frames}spp-{digest}.npz"
    if file.is_file():
        stored = np.load(file)
        return stored["image"], float(stored["noise"])
    print(f"  reference of {scene}: frames {frames} to {2 * frames} of the old build", flush=True)
    old.restart()
    half = frames // 2
    _, before = old.render(frames)
    _, middle = old.render(half)
    _, end = old.render(frames - half)
    sums = [image.astype(np.float64) * count for image, count in ((before, frames), (middle, frames + half),
                                                                   (end, 2 * frames))]
    first, second = (sums[1] - sums[0]) / half, (sums[2] - sums[1]) / (frames - half)
    image = display((sums[2] - sums[0]) / frames)
    # Independent halves would differ by twice one half's variance; the whole has half of that.
    noise = float(np.mean((display(first) - display(second)) ** 2)) / 4
    cache.mkdir(parents=True, exist_ok=True)
    partial = file.with_name(file.name + ".partial.npz")
    np.savez(partial, image=image, noise=noise)
    partial.replace(file)
    return image, noise


def psnr(image: np.ndarray, reference_image: np.ndarray) -> float:
    error = float(np.mean((display(image) - reference_image) ** 2))
    return 10 * math.log10(1.0 / error) if error > 0 else math.inf


def checkpoints(max_spp: int) -> list[int]:
    points, spp = [], 1
    while spp <= max_spp:
        points.append(spp)
        spp *= 2
    return points


def time_to(threshold: float, times: list[float], scores: list[float]) -> float | None:
    """Seconds to reach `threshold` dB, interpolating log(time) linearly in PSNR between the
    checkpoints around it; None when the last checkpoint is below it."""
    for k, score in enumerate(scores):
        if score < threshold:
            continue
        if k == 0:
            return times[0]
        low, high = scores[k - 1], score
        fraction = (threshold - low) / (high - low)
        return math.exp(math.log(times[k - 1]) + fraction * (math.log(times[k]) - math.log(times[k - 1])))
    return None


def measure(scene: str, args, scratch: Path, cache: Path, digest: str) -> dict:
    old = Worker(args.old_library, scene, args.width, args.height, scratch, "old")
    new = Worker(args.new_library, scene, args.width, args.height, scratch, "new")
    try:
        reference_image, noise = reference(old, scene, args, cache, digest)
        for worker in (old, new):  # the first launches of a process set up what later ones reuse
            worker.render(WARM_UP_FRAMES)
        spps = checkpoints(args.max_spp)
        seconds = {"old": [[] for _ in spps], "new": [[] for _ in spps]}
        scores = {"old": [], "new": []}
        for repeat in range(args.repeats):
            pair = (old, new) if repeat % 2 == 0 else (new, old)
            for worker in pair:
                worker.restart()
            done = 0
            for k, spp in enumerate(spps):
                for worker in pair:
                    elapsed, image = worker.render(spp - done)
                    seconds[worker.name][k].append(elapsed)
                    if repeat == 0:
                        scores[worker.name].append(psnr(image, reference_image))
                done = spp
    finally:
        old.close()
        new.close()
    result = {"spp": spps, "reference_noise_db": 10 * math.log10(1.0 / noise) if noise > 0 else math.inf}
    for name in ("old", "new"):
        cumulative = np.cumsum([statistics.median(segment) for segment in seconds[name]]).tolist()
        result[name] = {"seconds": cumulative, "psnr": scores[name],
                        "to": {t: time_to(t, cumulative, scores[name]) for t in args.thresholds}}
    return result


def report(scene: str, result: dict, thresholds) -> None:
    print(f"\n{scene}: the reference's own PSNR at least {result['reference_noise_db']:.1f} dB (from its halves)")
    print("  spp   | PSNR old | PSNR new | s old    | s new")
    for k, spp in enumerate(result["spp"]):
        print(f"  {spp:5d} | {result['old']['psnr'][k]:8.2f} | {result['new']['psnr'][k]:8.2f} | "
              f"{result['old']['seconds'][k]:8.3f} | {result['new']['seconds'][k]:8.3f}")
    for t in thresholds:
        old, new = result["old"]["to"][t], result["new"]["to"][t]
        ratio = f"{new / old:.2f}" if old and new else "n/a (not reached)"
        old_text = f"{old:.2f} s" if old else "not reached"
        new_text = f"{new:.2f} s" if new else "not reached"
        print(f"  {t:.0f} dB: old {old_text}, new {new_text}, new/old {ratio}")


def size(text: str) -> tuple[int, int]:
    width, _, height = text.partition("x")
    return int(width), int(height)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--old-lib", required=True, type=Path,
                        help="the older build's libquillray7.so or the folder holding it")
    parser.add_argument("--new-lib", type=Path, default=REPOSITORY / "build" / "release" / "lib",
                        help="this build's libquillray7.so or its folder (default build/release/lib)")
    parser.add_argument("--size", type=size, default=(640, 480), help="WIDTHxHEIGHT (default 640x480)")
    parser.add_argument("--max-spp", type=int, default=1024, help="the last checkpoint (default 1024)")
    parser.add_argument("--reference-spp", type=int, default=4096, help="N: the reference is frames N to 2N (default 4096)")
    parser.add_argument("--repeats", type=int, default=3, help="timed accumulations per build (default 3)")
    parser.add_argument("--scenes", nargs="+", choices=SCENES, default=list(SCENES))
    parser.add_argument("--thresholds", nargs="+", type=float, default=list(THRESHOLDS))
    parser.add_argument("--cache", type=Path, default=REPOSITORY / "build" / "release" / "bench-cache",
                        help="where references are kept (default build/release/bench-cache)")
    parser.add_argument("--json", type=Path, help="also write the figures to this file")
    args = parser.parse_args()
    args.width, args.height = args.size
    args.old_library, args.new_library = library_file(args.old_lib), library_file(args.new_lib)
    for library in (args.old_library, args.new_library):
        if not library.is_file():
            parser.error(f"no library at {library}")
    if args.reference_spp < args.max_spp:
        parser.error("--reference-spp must be at least --max-spp")
    digest = library_digest(args.old_library)
    print(f"old {args.old_library}\nnew {args.new_library}\n{args.width}x{args.height}, checkpoints to "
          f"{args.max_spp} spp, reference {args.reference_spp} spp, {args.repeats} repeats, "
          f"load average {os.getloadavg()[0]:.1f}", flush=True)
    results = {}
    with tempfile.TemporaryDirectory(prefix="time_to_quality-") as scratch:
        for scene in args.scenes:
            results[scene] = measure(scene, args, Path(scratch), args.cache, digest)
            report(scene, results[scene], args.thresholds)
    print(f"\nload average at the end {os.getloadavg()[0]:.1f}")
    if args.json:
        args.json.write_text(json.dumps(results, indent=1))


if __name__ == "__main__":
    main()
