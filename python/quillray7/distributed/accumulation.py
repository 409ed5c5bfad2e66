"""Sample ranges merged into one accumulation and handed to a renderer, whose post-processing
chain and denoiser then run over it as after a launch of all those samples.

The library renders samples by index, so ranges rendered anywhere add up to the image of their
union. Each range arrives as its mean; the merge weighs each by its sample count and adds in
float64, always in the order of the ranges' first samples, so the same ranges give the same bits
whatever order the workers finished in.
"""

from __future__ import annotations

import ctypes

import numpy as np

from .._errortext import ErrorText, check
from .._native import lib
from .tasks import RangeResult


class MergedAccumulation:
    def __init__(self) -> None:
        self._ranges: dict[int, RangeResult] = {}

    def add(self, result: RangeResult) -> None:
        """A range; the same range twice (a task rerun after its worker was lost) counts once."""
        for other in self._ranges.values():
            if other.start != result.start and result.start < other.stop and other.start < result.stop:
                raise ValueError(f"samples [{result.start}, {result.stop}) overlap [{other.start}, {other.stop})")
        self._ranges[result.start] = result

    @property
    def samples(self) -> int:
        return sum(result.samples for result in self._ranges.values())

    def __len__(self) -> int:
        return len(self._ranges)

    def sums(self, image: str) -> np.ndarray | None:
        """The float32 sums of `image` (colour, albedo or normals) over the ranges: each range's
        mean times its sample count. A normal sum only gives the direction (the library
        normalises it), so the ranges' unit normals are weighed the same way."""
        ranges = self._ordered()
        if getattr(ranges[0], image) is None:
            return None
        total = np.zeros(ranges[0].colour.shape, dtype=np.float64)
        for result in ranges:
            total += getattr(result, image).astype(np.float64) * result.samples
        return total.astype(np.float32)

    def first_hits(self) -> RangeResult | None:
        """The range that starts at sample 0, which carries the first-hit images."""
        return self._ranges.get(0)

    def load_into(self, renderer) -> None:
        """Makes the merged accumulation `renderer`'s (whose image size it must have); its
        post-processing runs and its images show the result."""
        if not self._ranges:
            raise ValueError("nothing to load: no sample range has arrived")
        colour, albedo, normals = self.sums("colour"), self.sums("albedo"), self.sums("normals")
        first = self.first_hits()
        hits = None if first is None else np.ascontiguousarray(first.hit_positions, dtype=np.float32)
        ids = None if first is None else np.ascontiguousarray(first.ids, dtype=np.uint64)
        pixels = colour.shape[0] * colour.shape[1]
        error = ErrorText()
        status = lib.ApiLoadAccumulation(renderer._tracer(), _floats(colour), self.samples, _floats(albedo),
                                         _floats(normals), _floats(hits),
                                         None if ids is None else ids.ctypes.data_as(ctypes.POINTER(ctypes.c_uint64)),
                                         pixels, error.buffer)
        check(status == 1, "loading the merged accumulation", error)

    def _ordered(self) -> list[RangeResult]:
        return [self._ranges[start] for start in sorted(self._ranges)]


def _floats(array: np.ndarray | None):
    if array is None:
        return None
    if not (array.dtype == np.float32 and array.flags.c_contiguous):
        raise ValueError("expected a contiguous float32 image")
    return array.ctypes.data_as(ctypes.POINTER(ctypes.c_float))
