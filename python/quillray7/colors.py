"""Colours for the renderer: what colour arrays mean, and scalars mapped through colormaps.

The renderer works in linear RGB: a material's ``base_color``, a geometry's ``color`` and the
per-primitive ``colors`` multiply light, and the picture is encoded for display (sRGB) only when
it is saved or shown. Colour input is read as:

- floats: linear RGB, as they are (values above 1 are allowed: emission);
- ``uint8``: 8-bit sRGB, 0 to 255, converted to linear;
- other integers (Python ints, int64 ...): 8-bit sRGB when any value exceeds 1, so ``(255, 128,
  0)`` is orange; integers that are all 0 or 1 read as the floats 0.0 and 1.0;
- RGB or RGBA: alpha (what matplotlib's colormaps return as a fourth column) is dropped.

Floats from matplotlib (``plt.cm.viridis(x)``) are sRGB: pass them through ``srgb_to_linear`` or,
better, give the scalars and the colormap to the renderer (``scalars=``, ``cmap=``), which
converts the colormap's colours itself.
"""

from __future__ import annotations

from typing import Callable

import numpy as np

# A colormap takes values in [0, 1] and returns sRGB colours, (N, 3) or (N, 4) floats in [0, 1].
Colormap = Callable[[np.ndarray], np.ndarray]

# Small tables of the colormaps most used for data: matplotlib's colours (sRGB, 0-255) at nine
# evenly spaced stops, used when matplotlib is not installed (its maps are used when it is).
_TABLES = {
    "viridis": [(68, 1, 84), (71, 45, 123), (59, 82, 139), (44, 114, 142), (33, 145, 140), (40, 174, 128),
                (94, 201, 98), (173, 220, 48), (253, 231, 37)],
    "magma": [(0, 0, 4), (29, 17, 71), (81, 18, 124), (131, 38, 129), (183, 55, 121), (231, 82, 99),
              (252, 137, 97), (254, 196, 136), (252, 253, 191)],
    "inferno": [(0, 0, 4), (33, 12, 74), (87, 16, 110), (138, 34, 106), (188, 55, 84), (228, 90, 49),
                (249, 142, 9), (249, 203, 53), (252, 255, 164)],
    "plasma": [(13, 8, 135), (76, 2, 161), (126, 3, 168), (170, 35, 149), (204, 71, 120), (230, 108, 92),
               (248, 149, 64), (253, 197, 39), (240, 249, 33)],
    "coolwarm": [(59, 76, 192), (98, 130, 234), (141, 176, 254), (185, 208, 249), (221, 220, 220),
                 (245, 196, 172), (244, 152, 122), (221, 95, 75), (180, 4, 38)],
    "gray": [(0, 0, 0), (255, 255, 255)],
}
_TABLES["grey"] = _TABLES["gray"]
BUILT_IN_COLORMAPS = tuple(sorted(_TABLES))


def srgb_to_linear(values) -> np.ndarray:
    """sRGB-encoded values in [0, 1] to linear ones (the sRGB transfer function's inverse)."""
    values = np.asarray(values, dtype=np.float64)
    return np.where(values <= 0.04045, values / 12.92, ((values + 0.055) / 1.055) ** 2.4)


def linear_to_srgb(values) -> np.ndarray:
    """Linear values to sRGB-encoded ones in [0, 1] (clamped first)."""
    values = np.clip(np.asarray(values, dtype=np.float64), 0.0, 1.0)
    return np.where(values <= 0.0031308, values * 12.92, 1.055 * values ** (1 / 2.4) - 0.055)


def _table_colormap(name: str) -> Colormap:
    stops = np.asarray(_TABLES[name], dtype=np.float64) / 255.0
    positions = np.linspace(0.0, 1.0, len(stops))

    def colormap(values: np.ndarray) -> np.ndarray:
        return np.stack([np.interp(values, positions, stops[:, c]) for c in range(3)], axis=-1)

    colormap.name = name
    return colormap


def colormap(cmap) -> Colormap:
    """The colormap `cmap` names: a matplotlib colormap name (when matplotlib is installed), one
    of BUILT_IN_COLORMAPS, or a callable such as a matplotlib Colormap object."""
    if callable(cmap):
        return cmap
    if not isinstance(cmap, str):
        raise ValueError(f"cmap must be a colormap name or a callable colormap, not {cmap!r}")
    try:
        import matplotlib
        return matplotlib.colormaps[cmap]
    except ImportError:
        pass
    except KeyError:
        raise ValueError(f"matplotlib has no colormap '{cmap}'") from None
    if cmap not in _TABLES:
        raise ValueError(f"unknown colormap '{cmap}': without matplotlib the built-in ones are "
                         f"{', '.join(BUILT_IN_COLORMAPS)}")
    return _table_colormap(cmap)


def map_scalars(scalars, cmap="viridis", clim=None, count: int | None = None) -> np.ndarray:
    """(N, 3) float32 linear RGB of N scalars through `cmap` (see colormap()). `clim` = (lo, hi):
    lo maps to the colormap's first colour and hi to its last, values beyond them to the end
    colours; default: the scalars' minimum and maximum. lo > hi reverses the map."""
    values = np.asarray(scalars)
    if values.dtype.kind not in "iuf" or values.ndim != 1 or len(values) == 0:
        raise ValueError(f"scalars must be a non-empty 1-D array of numbers, not {values.dtype} {values.shape}")
    if count is not None and len(values) != count:
        raise ValueError(f"scalars has {len(values)} values where {count} are needed")
    values = values.astype(np.float64)
    if not np.isfinite(values).all():
        raise ValueError(f"scalars holds a NaN or infinite value (element {int(np.argmin(np.isfinite(values)))})")
    low, high = _limits(values, clim)
    span = high - low
    unit = np.full_like(values, 0.5) if span == 0 else np.clip((values - low) / span, 0.0, 1.0)
    mapped = np.asarray(colormap(cmap)(unit), dtype=np.float64)
    if mapped.ndim != 2 or mapped.shape[0] != len(values) or mapped.shape[1] not in (3, 4):
        raise ValueError(f"the colormap returned shape {mapped.shape} for {len(values)} values; "
                         "expected (N, 3) or (N, 4)")
    return srgb_to_linear(mapped[:, :3]).astype(np.float32)


def _limits(values: np.ndarray, clim) -> tuple[float, float]:
    if clim is None:
        return float(values.min()), float(values.max())
    try:
        low, high = (float(limit) for limit in clim)
    except (TypeError, ValueError):
        raise ValueError(f"clim must be two numbers (lo, hi), not {clim!r}") from None
    if not (np.isfinite(low) and np.isfinite(high)):
        raise ValueError(f"clim must be finite, not {clim!r}")
    return low, high


def linear_colors(name: str, value, count: int | None = None) -> np.ndarray:
    """(N, 3) float32 linear RGB of `count` colours (see the module's rules); with `count` None,
    one colour of 3 or 4 values, as (1, 3)."""
    array = np.asarray(value)
    if array.dtype.kind not in "iuf":
        raise ValueError(f"{name} must hold integers or floats, not {array.dtype}")
    if count is None and array.shape not in ((3,), (4,)):
        raise ValueError(f"{name} must be 3 numbers (RGB) or 4 (RGBA), not an array of shape {array.shape}")
    if count is None:
        array = array[np.newaxis]
    if array.ndim != 2 or array.shape[1] not in (3, 4):
        raise ValueError(f"{name} must be RGB or RGBA: shape (N, 3) or (N, 4), not {array.shape}")
    if count is not None and len(array) != count:
        raise ValueError(f"{name} has {len(array)} elements where {count} are needed")
    rgb = array[:, :3]
    if _is_8_bit(rgb):
        if rgb.min() < 0 or rgb.max() > 255:
            raise ValueError(f"{name}: integer colours are 8-bit sRGB from 0 to 255, not {rgb.min()} to {rgb.max()}")
        return srgb_to_linear(rgb / 255.0).astype(np.float32)
    return rgb.astype(np.float32)


def _is_8_bit(rgb: np.ndarray) -> bool:
    if rgb.dtype == np.uint8:
        return True
    return rgb.dtype.kind in "iu" and rgb.size > 0 and bool(rgb.max() > 1)


def primitive_colors(colors, scalars, cmap, clim, count: int, each: str = "primitive") -> np.ndarray | None:
    """`count` colours of a geometry call, one per `each` (primitive, vertex, control point),
    dense (N, 3) float32 linear RGB: `colors` or `scalars` through `cmap`, or None for neither."""
    if colors is not None and scalars is not None:
        raise ValueError("give colors or scalars, not both")
    if scalars is None and (cmap is not None or clim is not None):
        raise ValueError("cmap and clim need scalars")
    given = colors if scalars is None else scalars
    if given is None:
        return None
    if np.ndim(given) > 0 and len(given) != count:
        name, elements = ("colors", "elements") if scalars is None else ("scalars", "values")
        raise ValueError(f"{name} has {len(given)} {elements} where {count} are needed, one per {each}")
    if scalars is None:
        return np.ascontiguousarray(linear_colors("colors", colors, count))
    return np.ascontiguousarray(map_scalars(scalars, "viridis" if cmap is None else cmap, clim, count))
