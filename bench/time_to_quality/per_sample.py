#!/usr/bin/env python3
"""Time and instructions per sample of this build against an older one, on the scenes of
time_to_quality.py, and whether the two builds' images are bit-identical.

    bench/time_to_quality/per_sample.py --old-lib /tmp/old/build/release/lib [--scenes curves]
    bench/time_to_quality/per_sample.py --old-lib ... --callgrind --size 160x120 --frames 2

Timing: after warm-up frames, each round renders `--frames` frames with the old build, then with
the new one, the order swapped every round (the machine is shared: only ratios taken in one run
mean something); the report gives the median time per sample of each and the median of the
rounds' ratios. Callgrind (one thread): each build renders its warm-up frames, then `--frames`
frames; only the instructions of these frames' requests are counted, divided by the samples
(the request's readback and image file included, the same in both builds).
"""

from __future__ import annotations

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

from time_to_quality import HERE, REPOSITORY, SCENES, Worker, library_file, size, worker_environment

WARM_UP_FRAMES = 4


class ProfiledWorker(Worker):
    """A worker under callgrind on one thread. The launches run on worker threads, so the count is
    cut by dumps between requests: dump() ends a part and starts a new one at zero."""

    def __init__(self, library: Path, scene: str, width: int, height: int, scratch: Path, name: str) -> None:
        self._output = scratch / f"callgrind-{name}-{scene}"
        environment = worker_environment(library, QUILLRAY_CPU_THREADS="1")
        command = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={self._output}",
                   sys.executable, str(HERE / "worker.py"), scene, str(width), str(height)]
        self.name = name
        self._image = scratch / f"{name}-{scene}.npy"
        self._process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                         env=environment, stderr=subprocess.DEVNULL)
        self._parts = 0
        self._answer()

    def dump(self) -> int:
        """Ends the current part; returns its instructions."""
        subprocess.run(["callgrind_control", "--dump", str(self._process.pid)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._parts += 1
        text = Path(f"{self._output}.{self._parts}").read_text(errors="replace")
        totals = re.search(r"^(?:totals|summary):\s+(\d+)", text, re.MULTILINE)
        return int(totals.group(1))


def timed(scene: str, args, scratch: Path) -> None:
    workers = {name: Worker(lib, scene, args.width, args.height, scratch, name)
               for name, lib in (("old", args.old_library), ("new", args.new_library))}
    samples = args.frames * args.width * args.height
    times = {"old": [], "new": []}
    images = {}
    for worker in workers.values():
        worker.render(WARM_UP_FRAMES)
    for round_index in range(args.rounds):
        order = ("old", "new") if round_index % 2 == 0 else ("new", "old")
        for name in order:
            seconds, images[name] = workers[name].render(args.frames)
            times[name].append(seconds / samples)
    for worker in workers.values():
        worker.close()
    ratios = [new / old for old, new in zip(times["old"], times["new"])]
    identical = np.array_equal(images["old"], images["new"])
    print(f"{scene}: old {statistics.median(times['old']) * 1e9:.0f} ns, new "
          f"{statistics.median(times['new']) * 1e9:.0f} ns per sample; new/old median "
          f"{statistics.median(ratios):.3f} (rounds {' '.join(f'{r:.3f}' for r in ratios)}); images "
          f"{'bit-identical' if identical else 'differ'}; load {os.getloadavg()[0]:.1f}", flush=True)


def counted(scene: str, args, scratch: Path) -> None:
    samples = args.frames * args.width * args.height
    counts = {}
    images = {}
    for name, library in (("old", args.old_library), ("new", args.new_library)):
        worker = ProfiledWorker(library, scene, args.width, args.height, scratch, name)
        worker.render(WARM_UP_FRAMES)
        worker.dump()
        _, images[name] = worker.render(args.frames)
        counts[name] = worker.dump() / samples
        worker.close()
    identical = np.array_equal(images["old"], images["new"])
    print(f"{scene}: old {counts['old']:.0f}, new {counts['new']:.0f} instructions per sample, new/old "
          f"{counts['new'] / counts['old']:.4f}; images {'bit-identical' if identical else 'differ'}", flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--old-lib", required=True, type=Path, help="the older build's library or its folder")
    parser.add_argument("--new-lib", type=Path, default=REPOSITORY / "build" / "release" / "lib",
                        help="this build's library or its folder (default build/release/lib)")
    parser.add_argument("--size", type=size, default=(320, 240), help="WIDTHxHEIGHT (default 320x240)")
    parser.add_argument("--frames", type=int, default=16, help="frames per round (default 16)")
    parser.add_argument("--rounds", type=int, default=6, help="alternating rounds (default 6)")
    parser.add_argument("--callgrind", action="store_true", help="count instructions on one thread instead")
    parser.add_argument("--profiles", type=Path,
                        help="keep the callgrind files here (part 2 of each is the counted frames)")
    parser.add_argument("--scenes", nargs="+", choices=SCENES, default=list(SCENES))
    args = parser.parse_args()
    args.width, args.height = args.size
    args.old_library, args.new_library = library_file(args.old_lib), library_file(args.new_lib)
    with tempfile.TemporaryDirectory(prefix="per_sample-") as scratch:
        folder = args.profiles or Path(scratch)
        folder.mkdir(parents=True, exist_ok=True)
        for scene in args.scenes:
            (counted if args.callgrind else timed)(scene, args, folder)


if __name__ == "__main__":
    main()
