"""Progress, launches on a thread of their own, and breaking a launch from a second thread."""

import io
import threading
import time

import pytest

import quillray7
from conftest import make_renderer

ENDLESS = 1_000_000  # samples per pixel no test waits for


@pytest.fixture
def big_renderer():
    renderer = make_renderer(96, 64)
    renderer.spheres([[0, 0, 0]], 1.0, renderer.material(base_color=(0.5, 0.5, 0.5)))
    yield renderer
    renderer.close()


def test_progress_reports_every_launch_up_to_the_total(renderer, scene):
    reports = []
    renderer.render(10, batch=3, progress=lambda done, total: reports.append((done, total)))
    assert reports == [(0, 10), (3, 10), (6, 10), (9, 10), (10, 10)]


def test_the_progress_bar_shows_rate_and_time_left_and_ends_its_line_at_the_total():
    stream = io.StringIO()
    times = iter([100.0, 102.0, 104.0, 200.0, 201.0])
    bar = quillray7.ProgressBar(width=10, stream=stream, clock=lambda: next(times))
    bar(0, 4)
    bar(2, 4)
    bar(4, 4)
    bar(0, 60)  # the next render through the same bar starts its own clock
    bar(1, 60)
    assert stream.getvalue() == ("\rrendering [----------] 0/4 spp  -- spp/s, ETA --"
                                 "\rrendering [#####-----] 2/4 spp  1 spp/s, ETA 0:02"
                                 "\rrendering [##########] 4/4 spp  1 spp/s, 0:04\n"
                                 "\rrendering [----------] 0/60 spp  -- spp/s, ETA --"
                                 "\rrendering [----------] 1/60 spp  1 spp/s, ETA 0:59")


def test_a_job_renders_to_the_end_and_reports_on_its_thread(renderer, scene):
    threads = set()
    job = renderer.launch_async(8, batch=2, progress=lambda done, total: threads.add(threading.get_ident()))
    image = job.wait(timeout=60)
    assert job.done and not job.cancelled
    assert (job.samples, job.total) == (8, 8)
    assert image.shape == (32, 48, 4)
    assert threading.get_ident() not in threads and len(threads) == 1
    renderer.render(1)  # the renderer is free again


def test_cancel_breaks_a_running_launch_from_the_calling_thread(big_renderer):
    job = big_renderer.launch_async(ENDLESS, batch=ENDLESS)  # one launch: only a break ends it
    time.sleep(0.3)
    assert not job.done
    with pytest.raises(quillray7.QuillrayError, match="running on another thread"):
        big_renderer.resize(10, 10)
    started = time.monotonic()
    job.cancel()
    assert time.monotonic() - started < 10
    assert job.done and job.cancelled and job.samples == 0
    assert job.wait().shape == (64, 96, 4)
    big_renderer.render(1)


def test_a_second_thread_breaks_a_render_of_the_first(big_renderer):
    breaks = []

    def break_when_running():
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not big_renderer.break_launch():
            time.sleep(0.01)
        breaks.append(time.monotonic())

    breaker = threading.Thread(target=break_when_running)
    breaker.start()
    big_renderer.render(ENDLESS, batch=ENDLESS)  # waits in the library with the GIL released
    breaker.join()
    assert breaks and time.monotonic() - breaks[0] < 10
    assert not big_renderer.break_launch(), "no launch runs"


def test_a_failing_job_hands_its_error_to_wait(renderer, scene):
    renderer.set_miss_program("miss.cu::__miss__nosuch")
    job = renderer.launch_async(4)
    with pytest.raises(quillray7.QuillrayError, match="rendering failed"):
        job.wait(timeout=60)


def test_leaving_the_context_cancels_a_running_job():
    with make_renderer() as renderer:
        renderer.spheres([[0, 0, 0]], 1.0, renderer.material())
        job = renderer.launch_async(ENDLESS, batch=ENDLESS)
    assert job.cancelled and job.done and renderer.closed
