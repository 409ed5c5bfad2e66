"""In a Jupyter kernel (a stand-in IPython here): the live progress bar and show()."""

import sys
import types

import pytest

from quillray7 import progress
from conftest import make_renderer


@pytest.fixture
def kernel(monkeypatch):
    """IPython with a kernel; what is displayed is recorded as (kind, payload)."""
    shown = []

    class Handle:
        def update(self, item):
            shown.append(("update", item))

    def display(item, display_id=False):
        shown.append(("display", item))
        return Handle() if display_id else None

    display_module = types.ModuleType("IPython.display")
    display_module.display = display
    display_module.HTML = lambda html: ("html", html)
    display_module.Image = lambda data: ("image", data)
    ipython = types.ModuleType("IPython")
    ipython.get_ipython = lambda: types.SimpleNamespace(kernel=object())
    ipython.display = display_module
    monkeypatch.setitem(sys.modules, "IPython", ipython)
    monkeypatch.setitem(sys.modules, "IPython.display", display_module)
    return shown


def test_progress_true_is_a_live_html_bar_with_rate_and_time_left(kernel):
    bar = progress.progress_callback(True)
    assert isinstance(bar, progress.NotebookProgressBar)
    times = iter([10.0, 12.0])
    bar._rate._clock = lambda: next(times)
    bar(0, 8)
    bar(4, 8)
    html = kernel[-1][1][1]
    assert '<progress value="4" max="8"' in html and "2 spp/s, ETA 0:02" in html


def test_outside_a_kernel_progress_true_is_the_text_bar():
    assert isinstance(progress.progress_callback(True), progress.ProgressBar)


def test_show_displays_a_png_copy_in_the_notebook(kernel):
    with make_renderer(8, 4) as renderer:
        renderer.render(1)
        renderer.show()
        assert renderer._views.alive() == []
    kind, (image, data) = kernel[-1]
    assert (kind, image) == ("display", "image") and data.startswith(b"\x89PNG")
