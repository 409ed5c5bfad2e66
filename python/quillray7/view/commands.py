"""What the page asks the render thread to do, read from the JSON bodies of its requests.

Every field is checked here, on the HTTP thread, so the render thread only ever sees values it
can hand to the library: a bad request is answered 400 with the reason, and nothing is posted.
"""

from __future__ import annotations

import math
from concurrent.futures import Future
from dataclasses import dataclass, field

# Orbit deltas are mouse-style units of half a degree: ten full turns at the most.
MAX_ORBIT_UNITS = 7200
DEGREES_PER_UNIT = 0.5
# Wheel steps per request, each scaling the field of view (or the focus distance) by ZOOM_FACTOR.
MAX_ZOOM_STEPS = 50
ZOOM_FACTOR = 1.1
PIVOTS = ("eye", "target")


class CommandError(ValueError):
    """A request body that names no valid command; the message says which field is wrong."""


@dataclass
class Command:
    # Resolved by the render thread with the command's answer (or its error).
    result: Future = field(default_factory=Future, init=False, repr=False, compare=False)


@dataclass
class Orbit(Command):
    """`pivot` "eye" turns the eye about the target, "target" the target about the eye."""

    dx: int = 0
    dy: int = 0
    pivot: str = "eye"


@dataclass
class Zoom(Command):
    """Positive steps widen the field of view (or move the focus away, with an aperture)."""

    steps: float = 0.0


@dataclass
class Pick(Command):
    x: int = 0
    y: int = 0


@dataclass
class Stop(Command):
    pass


def _fields(body, names: tuple[str, ...]) -> dict:
    if not isinstance(body, dict):
        raise CommandError("the body must be a JSON object")
    unknown = sorted(set(body) - set(names))
    if unknown:
        raise CommandError(f"unknown field '{unknown[0]}' (expected {', '.join(names)})")
    missing = [name for name in names if name not in body]
    if missing:
        raise CommandError(f"missing field '{missing[0]}'")
    return body


def _integer(body: dict, name: str, low: int, high: int) -> int:
    value = body[name]
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise CommandError(f"{name} must be an integer from {low} to {high}, not {value!r}")
    return value


def _number(body: dict, name: str, low: float, high: float) -> float:
    value = body[name]
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not (
            math.isfinite(value) and low <= value <= high):
        raise CommandError(f"{name} must be a number from {low} to {high}, not {value!r}")
    return float(value)


def orbit(body) -> Orbit:
    body = _fields(body, ("dx", "dy", "pivot"))
    if body["pivot"] not in PIVOTS:
        raise CommandError(f"pivot must be one of {', '.join(PIVOTS)}, not {body['pivot']!r}")
    return Orbit(dx=_integer(body, "dx", -MAX_ORBIT_UNITS, MAX_ORBIT_UNITS),
                 dy=_integer(body, "dy", -MAX_ORBIT_UNITS, MAX_ORBIT_UNITS), pivot=body["pivot"])


def zoom(body) -> Zoom:
    body = _fields(body, ("steps",))
    return Zoom(steps=_number(body, "steps", -MAX_ZOOM_STEPS, MAX_ZOOM_STEPS))


def pick(body, width: int, height: int) -> Pick:
    body = _fields(body, ("x", "y"))
    return Pick(x=_integer(body, "x", 0, width - 1), y=_integer(body, "y", 0, height - 1))
