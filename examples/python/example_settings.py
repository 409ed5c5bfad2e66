"""Sizes of the cookbook's examples: the pictures of docs/cookbook.md, or a quick run for tests.

QUILLRAY_EXAMPLE_QUICK=1 renders tiny images with few samples and few primitives;
QUILLRAY_EXAMPLE_OUTPUT names the folder the pictures go to (default: the current one).
"""

import os
from pathlib import Path

QUICK = os.environ.get("QUILLRAY_EXAMPLE_QUICK", "") not in ("", "0")


def size(width: int, height: int) -> tuple[int, int]:
    return (64, 40) if QUICK else (width, height)


def spp(samples: int) -> int:
    return 2 if QUICK else samples


def count(n: int) -> int:
    return min(n, 2000) if QUICK else n


def output(name: str) -> Path:
    folder = Path(os.environ.get("QUILLRAY_EXAMPLE_OUTPUT", "."))
    folder.mkdir(parents=True, exist_ok=True)
    return folder / name
