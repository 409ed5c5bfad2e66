"""Zero-copy numpy views of the library's images, and the guard that keeps them from outliving
the memory they show.

The library hands out pointers into its own host memory, valid until that image is resized or
replaced. A view's base object (``view.base``, shared by every slice of it) holds the renderer and
the generation of the image it shows; while such a base is alive the renderer refuses the
operations that would free the image, and each operation that does replace an image starts a new
generation of it. Closing the renderer is never refused: the instance then lives on until its
last view is gone.
"""

from __future__ import annotations

import gc
import sys
import weakref

import numpy as np

from .errors import ViewsAliveError


class ImageMemory:
    """The base object of a view: numpy reads the pointer, shape and type from
    ``__array_interface__``; the view is read-only, as the library owns the pixels."""

    def __init__(self, owner, image: str, generation: int, address: int, shape: tuple, dtype: np.dtype):
        self.owner = owner
        self.image = image
        self.generation = generation
        self.__array_interface__ = {
            "version": 3,
            "shape": shape,
            "typestr": np.dtype(dtype).str,
            "data": (address, True),
        }


class ViewRegistry:
    """The live views of one renderer's images, by image name."""

    def __init__(self) -> None:
        self._memories: weakref.WeakSet[ImageMemory] = weakref.WeakSet()
        self._generations: dict[str, int] = {}

    def view(self, owner, image: str, address: int, shape: tuple, dtype) -> np.ndarray:
        memory = ImageMemory(owner, image, self._generations.setdefault(image, 0), address, shape, dtype)
        self._memories.add(memory)
        return np.asarray(memory)

    def alive(self, images: frozenset[str] | None = None) -> list[str]:
        """The names of the images (of `images`, or all) that have live views; views kept only
        by unreachable cycles are collected first."""
        if self._live(images):
            gc.collect()
        return self._live(images)

    def _live(self, images: frozenset[str] | None) -> list[str]:
        return sorted({memory.image for memory in list(self._memories)
                       if (images is None or memory.image in images)
                       and memory.generation == self._generations[memory.image]})

    def replace(self, images: frozenset[str] | None, action: str) -> None:
        """Called before `action` frees or moves `images` (None: all): refuses while views of
        them are alive, else starts their next generation."""
        alive = self.alive(images)
        if alive:
            hint = (" A view shown as a cell's result stays in Out[]: `%reset -f out` drops them."
                    if "IPython" in sys.modules else "")
            raise ViewsAliveError(
                f"cannot {action} while views of {', '.join(alive)} are alive: the library would free "
                f"the memory they show. Delete them (or keep a .copy() instead) first.{hint}"
            )
        for image in self._generations if images is None else images:
            self._generations[image] = self._generations.get(image, 0) + 1
