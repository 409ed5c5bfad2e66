"""Movies: a camera path rendered frame by frame into PNG files, and into MP4 or GIF by ffmpeg.

ffmpeg (Debian's ``ffmpeg`` package) is used when it is on PATH; without it the frames are
written all the same and the movies are skipped.
"""

from __future__ import annotations

import os
import shutil
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

from .progress import progress_callback

MOVIE_FORMATS = ("mp4", "gif")
FRAME_PATTERN = "frame_%04d.png"


@dataclass
class Movie:
    """What render_movie wrote: the frames in order, and the movies made from them."""

    frames: list[Path] = field(default_factory=list)
    movies: list[Path] = field(default_factory=list)


def _ffmpeg_arguments(movie_format: str, fps: float, frames: str, output: Path) -> list[str]:
    common = ["-loglevel", "error", "-y", "-framerate", f"{fps:g}", "-i", frames]
    if movie_format == "mp4":  # even sizes and yuv420p: what every player reads
        return common + ["-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                         str(output)]
    return common + ["-vf", "split[a][b];[a]palettegen[p];[b][p]paletteuse", "-loop", "0", str(output)]


def encode(directory: Path, fps: float, formats, name: str = "movie") -> list[Path]:
    """The movies of `formats` from the frames in `directory`, where ffmpeg is on PATH."""
    ffmpeg = shutil.which("ffmpeg")
    if ffmpeg is None:
        return []
    movies = []
    for movie_format in formats:
        output = directory / f"{name}.{movie_format}"
        run = subprocess.run([ffmpeg, *_ffmpeg_arguments(movie_format, fps, str(directory / FRAME_PATTERN), output)],
                             capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError(f"ffmpeg could not write {output}: {run.stderr.strip()}")
        movies.append(output)
    return movies


def render_movie(renderer, directory: str | os.PathLike, eyes, spp: int, *, targets=None, fps: float = 30,
                 formats=("mp4",), progress=None) -> Movie:
    """Renders one frame per eye position of `eyes` ((F, 3), e.g. Camera.orbit_path) through the
    current camera, looking at `targets` ((F, 3) or one point; default: the camera's target),
    with `spp` samples each, into `directory`/frame_0000.png ... (display-encoded like
    save_png), then the movies of `formats` (mp4, gif) at `fps` frames per second where ffmpeg
    is on PATH. `progress`: True for a bar counting frames, or a callable(done, total)."""
    eyes = np.asarray(eyes, dtype=np.float64)
    if eyes.ndim != 2 or eyes.shape[1] != 3 or len(eyes) == 0:
        raise ValueError(f"eyes must have shape (F, 3), not {eyes.shape}")
    unknown = [f for f in formats if f not in MOVIE_FORMATS]
    if unknown:
        raise ValueError(f"unknown movie format '{unknown[0]}' (known: {', '.join(MOVIE_FORMATS)})")
    if not fps > 0:
        raise ValueError(f"fps must be positive, not {fps!r}")
    renderer._ensure_camera()
    camera = renderer.current_camera
    targets = np.broadcast_to(np.asarray(camera.target if targets is None else targets, dtype=np.float64),
                              eyes.shape)
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    report = progress_callback(progress, "frames", "frames")
    movie = Movie()
    for index, (eye, target) in enumerate(zip(eyes, targets)):
        if report is not None:
            report(index, len(eyes))
        camera.target = target
        camera.eye = eye
        renderer.render(spp)
        movie.frames.append(directory / (FRAME_PATTERN % index))
        renderer.save_png(movie.frames[-1])
    if report is not None:
        report(len(eyes), len(eyes))
    movie.movies = encode(directory, fps, formats)
    return movie
