"""render_movie: a camera path into PNG frames, and movies where ffmpeg is on PATH."""

import os
import stat

import numpy as np
import pytest

from quillray7.scene.png_reader import read_png


@pytest.fixture
def fake_ffmpeg(tmp_path, monkeypatch):
    """An ffmpeg that records its arguments and writes its output file."""
    folder = tmp_path / "bin"
    folder.mkdir()
    script = folder / "ffmpeg"
    script.write_text('#!/bin/sh\necho "$@" >> "$(dirname "$0")/calls"\nfor last; do :; done\n: > "$last"\n')
    script.chmod(script.stat().st_mode | stat.S_IEXEC)
    monkeypatch.setenv("PATH", f"{folder}{os.pathsep}{os.environ['PATH']}")
    return folder / "calls"


def test_an_orbit_becomes_frames_and_movies(renderer, red, tmp_path, fake_ffmpeg):
    renderer.spheres([[0, 0, 0], [1.5, 0, 0]], [1.0, 0.4], red)
    camera = renderer.current_camera
    movie = renderer.render_movie(tmp_path / "out", camera.orbit_path(3), 1, formats=("mp4", "gif"), fps=12)
    assert [path.name for path in movie.frames] == ["frame_0000.png", "frame_0001.png", "frame_0002.png"]
    first, second = (read_png(path) for path in movie.frames[:2])
    assert first.shape == (renderer.height, renderer.width, 4) and not np.array_equal(first, second)
    assert [path.name for path in movie.movies] == ["movie.mp4", "movie.gif"]
    calls = fake_ffmpeg.read_text().splitlines()
    assert "-framerate 12" in calls[0] and "yuv420p" in calls[0] and "frame_%04d.png" in calls[0]
    assert "palettegen" in calls[1]


def test_without_ffmpeg_only_the_frames_are_written(renderer, red, tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path))
    renderer.spheres(np.zeros((1, 3)), 1.0, red)
    movie = renderer.render_movie(tmp_path, [(0, 0, 5), (0, 1, 5)], 1, targets=(0, 0, 0))
    assert len(movie.frames) == 2 and movie.movies == []


@pytest.mark.parametrize("options, message", [
    ({"eyes": [1, 2, 3]}, r"eyes must have shape \(F, 3\)"),
    ({"formats": ("avi",)}, "unknown movie format 'avi'"),
    ({"fps": 0}, "fps must be positive"),
])
def test_bad_movie_arguments_are_refused(renderer, tmp_path, options, message):
    arguments = {"eyes": [(0, 0, 5)], **options}
    eyes = arguments.pop("eyes")
    with pytest.raises(ValueError, match=message):
        renderer.render_movie(tmp_path, eyes, 1, **arguments)
