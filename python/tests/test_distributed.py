"""quillray7.distributed on a LocalCluster of worker processes on 127.0.0.1: merged sample ranges
against local renders, a worker lost during a task, frames, broken scenes and the command line."""

import json
import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

distributed = pytest.importorskip("distributed", reason="Dask's distributed is not installed (python3-distributed)")

import quillray7  # noqa: E402
from quillray7.distributed import (DistributedRenderError, MergedAccumulation, SceneRender,  # noqa: E402
                                   forget_scene, render_samples, split_samples)

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "scenes"
WIDTH, HEIGHT = 64, 48
RANGES = [(0, 32), (32, 64), (64, 96)]


@pytest.fixture(scope="module")
def scene_folder(tmp_path_factory):
    """The gallery scene, which reads a PNG, a .npy array and an OBJ mesh, in a folder of its own."""
    folder = tmp_path_factory.mktemp("scene")
    for name in ("gallery.json", "checker.png", "sphere_centres.npy", "pyramid.obj"):
        shutil.copy(EXAMPLES / name, folder / name)
    return folder


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       scheduler_port=0, dashboard_address=None,
                                       env={"QUILLRAY_CPU_THREADS": "1"})
    client = distributed.Client(cluster)
    yield client
    client.close()
    cluster.close()


@pytest.fixture(scope="module")
def local_ranges(scene_folder):
    """The three sample ranges rendered in this process by the workers' own task, merged in order:
    what the cluster must give bit for bit."""
    with SceneRender(_NoCluster(), scene_folder / "gallery.json", WIDTH, HEIGHT, readback="none") as scene:
        merged = MergedAccumulation()
        for start, stop in RANGES:
            merged.add(render_samples(scene.task, None, start, stop))
        forget_scene()
        merged.load_into(scene.renderer)
        return scene.renderer.raw_image().copy()


class _NoCluster:
    """A client for a SceneRender that only loads the scene here."""

    def scatter(self, *arguments, **options):
        raise AssertionError("nothing is shipped without a cluster")


@pytest.mark.parametrize("spp, tasks, ranges", [
    (96, 3, RANGES),
    (7, 2, [(0, 3), (3, 7)]),
    (3, 10, [(0, 1), (1, 2), (2, 3)]),
])
def test_samples_are_split_into_ranges_of_nearly_equal_size(spp, tasks, ranges):
    assert split_samples(spp, tasks) == ranges


def test_ranges_merge_weighted_by_their_samples_and_a_rerun_counts_once():
    from quillray7.distributed import RangeResult

    def flat(start, stop, value):
        return RangeResult(start, stop, np.full((2, 3, 4), value, dtype=np.float32))

    merged = MergedAccumulation()
    for result in (flat(1, 4, 2.0), flat(0, 1, 6.0), flat(1, 4, 2.0)):
        merged.add(result)
    assert merged.samples == 4
    assert np.array_equal(merged.sums("colour"), np.full((2, 3, 4), 12.0, dtype=np.float32))
    assert merged.sums("albedo") is None and merged.first_hits() is not None
    with pytest.raises(ValueError, match=r"samples \[2, 6\) overlap \[1, 4\)"):
        merged.add(flat(2, 6, 1.0))


@pytest.mark.parametrize("ship", [False, True], ids=["shared storage", "shipped"])
def test_three_workers_give_the_bits_of_the_same_ranges_rendered_here(client, scene_folder, local_ranges, ship):
    with SceneRender(client, scene_folder / "gallery.json", WIDTH, HEIGHT, ship=ship, readback="none") as scene:
        pictures = list(scene.progressive(96, tasks=3))
    assert [picture.samples for picture in pictures] == [32, 64, 96]
    assert np.array_equal(pictures[-1].raw, local_ranges)


def test_the_denoiser_runs_on_the_client_over_merged_guides(client, scene_folder, local_ranges):
    document = json.loads((scene_folder / "gallery.json").read_text())
    document["postprocessing"] = ["denoiser"]
    document["variables"]["denoiser_kind"] = 7
    (scene_folder / "denoised.json").write_text(json.dumps(document))
    with SceneRender(_NoCluster(), scene_folder / "denoised.json", WIDTH, HEIGHT, readback="none") as here:
        assert (here.task.albedo, here.task.normals) == (True, True)
        merged = MergedAccumulation()
        for start, stop in RANGES:
            merged.add(render_samples(here.task, None, start, stop))
        forget_scene()
        merged.load_into(here.renderer)
        expected = here.renderer.raw_image().copy()
    with SceneRender(client, scene_folder / "denoised.json", WIDTH, HEIGHT, ship=True, readback="none") as scene:
        picture = scene.render(96, tasks=3)
    assert np.array_equal(picture.raw, expected)
    assert not np.allclose(picture.raw, local_ranges, atol=0.01), "the linear image was not post-processed"


def test_a_scene_document_ships_its_numpy_arrays_as_files(client, scene_folder, local_ranges):
    document = json.loads((scene_folder / "gallery.json").read_text())
    document["geometries"][1]["centres"] = np.load(scene_folder / "sphere_centres.npy")
    document["geometries"][3]["file"] = str(scene_folder / "pyramid.obj")
    document["textures"]["checker"]["file"] = str(scene_folder / "checker.png")
    with SceneRender(client, document, WIDTH, HEIGHT, readback="none") as scene:
        assert scene.task.shipped is not None
        assert any(path.endswith(".npy") for path, _ in scene.task.shipped)
        picture = scene.render(96, tasks=3)
    assert np.array_equal(picture.raw, local_ranges)


def test_merged_ranges_match_one_render_of_all_samples(scene_folder, local_ranges):
    with quillray7.Renderer(WIDTH, HEIGHT, readback="none") as renderer:
        quillray7.load_scene(renderer, scene_folder / "gallery.json")
        whole = renderer.render(96, batch=96)
    assert np.allclose(local_ranges, whole, rtol=1e-5, atol=1e-6)
    assert not np.array_equal(local_ranges[..., :3], np.zeros_like(local_ranges[..., :3]))


class KillOnFirstTask(distributed.WorkerPlugin):
    """Kills its worker process as the first sample task of the cluster starts executing."""

    name = "quillray-kill-on-first-task"

    def __init__(self, marker: str) -> None:
        self.marker = marker

    def transition(self, key, start, finish, **kwargs):
        if finish != "executing" or not str(key).startswith("quillray-samples"):
            return
        try:
            os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL))
        except FileExistsError:
            return
        os.kill(os.getpid(), signal.SIGKILL)


def test_a_worker_killed_during_a_task_changes_no_bit(client, scene_folder, local_ranges, tmp_path):
    import cloudpickle

    cloudpickle.register_pickle_by_value(sys.modules[__name__])
    marker = tmp_path / "killed"
    client.register_worker_plugin(KillOnFirstTask(str(marker)))
    with SceneRender(client, scene_folder / "gallery.json", WIDTH, HEIGHT, ship=True, readback="none") as scene:
        picture = scene.render(96, tasks=3)
    assert marker.exists(), "no worker was killed"
    assert picture.samples == 96
    assert np.array_equal(picture.raw, local_ranges)


def test_every_frame_is_written_once(client, scene_folder, tmp_path):
    frames = [{"eye": [0.0, 5.0, 12.0]}, {"eye": [4.0, 5.0, 11.0]},
              {"eye": [-4.0, 5.0, 11.0], "fov": 50, "variables": {"ambient_color": [0.6, 0.2, 0.2]}}]
    output = str(tmp_path / "frame-{:02d}.png")
    with SceneRender(client, scene_folder / "gallery.json", WIDTH, HEIGHT) as scene:
        arrived = {index: picture.image for index, picture in scene.frames(frames, 8, output)}
    assert sorted(arrived) == [0, 1, 2]
    assert sorted(path.name for path in tmp_path.iterdir()) == ["frame-00.png", "frame-01.png", "frame-02.png"]
    assert not np.array_equal(arrived[0], arrived[1]) and not np.array_equal(arrived[1], arrived[2])


def test_a_frame_with_an_unknown_variable_fails_before_anything_is_sent(client, scene_folder):
    with SceneRender(client, scene_folder / "gallery.json", WIDTH, HEIGHT) as scene:
        with pytest.raises(ValueError, match="unknown scene variable 'bg_colour'"):
            next(scene.frames([{"variables": {"bg_colour": [1, 0, 0]}}], 4))


def test_a_broken_scene_fails_once_on_the_client_with_the_readers_message(client, scene_folder):
    broken = json.loads((scene_folder / "gallery.json").read_text())
    broken["geometries"][1]["radii"] = "nothing"
    (scene_folder / "broken.json").write_text(json.dumps(broken))
    with pytest.raises(quillray7.SceneError, match=r"^scene\.geometries\[1\]\.radii: "):
        SceneRender(client, scene_folder / "broken.json", WIDTH, HEIGHT)


def test_a_file_gone_from_shared_storage_fails_once_with_the_readers_message(client, scene_folder, tmp_path):
    for name in ("gallery.json", "checker.png", "sphere_centres.npy", "pyramid.obj"):
        shutil.copy(scene_folder / name, tmp_path / name)
    with SceneRender(client, tmp_path / "gallery.json", WIDTH, HEIGHT) as scene:
        (tmp_path / "pyramid.obj").unlink()  # after the client's check, before the workers read it
        with pytest.raises(DistributedRenderError, match=r"scene\.geometries\[3\]\.file: .*pyramid\.obj"):
            scene.render(8, tasks=3)


def test_the_command_line_renders_on_a_local_cluster(scene_folder, tmp_path):
    output = tmp_path / "out.png"
    environment = {**os.environ, "QUILLRAY_CPU_THREADS": "1"}
    finished = subprocess.run(
        [sys.executable, "-m", "quillray7.distributed", str(scene_folder / "gallery.json"), "--local", "2",
         "--spp", "8", "--width", str(WIDTH), "--height", str(HEIGHT), "--output", str(output)],
        capture_output=True, text=True, timeout=120, env=environment)
    assert finished.returncode == 0, finished.stderr
    assert "8/8 spp" in finished.stderr
    assert output.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
