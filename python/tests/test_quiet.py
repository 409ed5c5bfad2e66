"""The library's standard output goes to the logger "quillray7" unless verbose."""

import logging
import os
import subprocess
import sys

import numpy as np
import pytest

import quillray7
from conftest import make_renderer
from quillray7 import quiet

DEVICE_LINE = "Primary device"


@pytest.fixture
def verbose():
    before = quiet.capture.verbose
    yield quillray7.set_verbose
    quillray7.set_verbose(before)


def test_the_device_lines_go_to_the_log_not_to_standard_output(capfd, caplog, verbose):
    verbose(False)
    with caplog.at_level(logging.INFO, logger="quillray7"):
        make_renderer().close()
        quiet.capture.since(quiet.capture.mark())  # everything printed so far is read
    assert DEVICE_LINE not in capfd.readouterr().out
    assert any(DEVICE_LINE in record.getMessage() for record in caplog.records)


def test_verbose_leaves_the_output_on_standard_output(capfd, verbose):
    verbose(True)
    make_renderer().close()
    assert DEVICE_LINE in capfd.readouterr().out


def test_a_quiet_launch_on_another_thread_breaks_and_descriptor_1_comes_back(capfd, verbose):
    verbose(False)
    renderer = make_renderer()
    renderer.spheres(np.zeros((1, 3)), 1.0, renderer.diffuse())
    job = renderer.launch_async(100000, batch=1)
    assert renderer.break_launch() in (True, False)  # a call while the launch holds the capture
    job.cancel()
    renderer.close()
    os.write(1, b"after\n")
    assert capfd.readouterr().out.endswith("after\n")


def test_a_script_prints_only_its_own_output():
    script = ("import quillray7\n"
              "with quillray7.Renderer(8, 8) as r:\n"
              "    print('rendered', r.render(1).shape)\n"
              "    job = r.launch_async(10**6, batch=1)\n"
              "    while job.samples < 1: pass\n"
              "    print('during the launch')\n"  # descriptor 1 is the pipe now: print is detoured
              "    job.cancel()\n")
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "rendered (8, 8, 4)\nduring the launch\n"
    assert run.stderr == ""


def test_a_log_handler_on_standard_output_does_not_feed_the_capture_its_own_lines():
    # C output during a launch reaches the log; the handler writes to descriptor 1, which must not
    # be the pipe then, or each logged line comes back as a new one.
    script = ("import ctypes, logging, sys, time, numpy as np\n"  # the handler keeps the first sys.stdout
              "logging.basicConfig(stream=sys.stdout, level=logging.INFO, format='log: %(message)s')\n"
              "import quillray7\n"
              "with quillray7.Renderer(256, 256) as r:\n"  # launches long enough to print during one
              "    r.spheres(np.zeros((1, 3)), 1.0, r.diffuse())\n"
              "    job = r.launch_async(10**6, batch=16)\n"
              "    libc = ctypes.CDLL(None)\n"
              "    for _ in range(20):\n"  # the capture is let go between batches: print while it is held
              "        while quillray7.quiet.capture._saved is None: pass\n"
              "        libc.printf(b'from C\\n'); libc.fflush(None)\n"
              "        time.sleep(0.01)\n"
              "    time.sleep(0.3)\n"
              "    job.cancel()\n")
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    assert "log: from C\n" in run.stdout and "log: log:" not in run.stdout, run.stdout[:2000]
    assert run.stdout.count(DEVICE_LINE) == 1
