"""The bounds of a renderer's geometry, tracked as it is added, for framing the scene."""

from __future__ import annotations

import numpy as np


class SceneBounds:
    """Axis-aligned boxes by geometry id; their union is the scene's box."""

    def __init__(self) -> None:
        self._boxes: dict[int, tuple[np.ndarray, np.ndarray]] = {}

    def add(self, geometry: int, lows: np.ndarray, highs: np.ndarray) -> None:
        """`lows` and `highs`: (N, 3) points whose box holds the geometry."""
        self._boxes[geometry] = (np.asarray(lows, dtype=np.float64).min(axis=0),
                                 np.asarray(highs, dtype=np.float64).max(axis=0))

    def remove(self, geometry: int) -> None:
        self._boxes.pop(geometry, None)

    def box(self) -> tuple[np.ndarray, np.ndarray] | None:
        """(low corner, high corner) of everything, or None for an empty scene."""
        if not self._boxes:
            return None
        lows, highs = zip(*self._boxes.values())
        return np.min(lows, axis=0), np.max(highs, axis=0)
