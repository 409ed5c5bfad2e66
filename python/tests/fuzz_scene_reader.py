"""Fuzzing the Python scene reader: the shared cases (tests/scene_cases/cases.json) and the example
scene replayed as they are, then mutated for a fixed time with a fixed seed. Whatever the input,
load_scene either loads it or raises a SceneError of one line; any other exception, a hang or
running out of memory fails. An input that fails is kept in scene-fuzz-failures/.

    python3 python/tests/fuzz_scene_reader.py [--seconds 20] [--seed 1]

(with QUILLRAY_LIBRARY and PYTHONPATH set as for the tests). It runs in a process of its own, as
one test of ctest, so that its memory can be limited.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import resource
import shutil
import signal
import sys
import tempfile
import time
import traceback
from pathlib import Path

import quillray7
from quillray7.scene import SceneError, load_scene

ROOT = Path(__file__).resolve().parents[2]
GALLERY = ROOT / "examples" / "scenes"
TOKENS = [s.encode("utf-8", "surrogatepass") for s in (
    "{", "}", "[", "]", '"', ",", ":", "0", "-1", "-0.5", "1e400", "1e39", "NaN", "Infinity", "null", "true",
    "4294967295", "4294967296", "18446744073709551616", '"\\ud800"', '"a\\u0000b"', '"include": "scene.json", ',
    '"file"', '"/dev/zero"', '"."', '"c.npy"', '"t.png"', '"radii"', '"centres"', '"geometries"', '"textures"',
    '"kind": "mesh"', "[[[[[[[[", "\ufeff", "(4294967296, 4294967296)", "(99999999,)", "'<f8'")] + [b"\xff\xff\xff\x7f"]
SECONDS_PER_INPUT = 30
MEMORY_LIMIT = 8 << 30  # bytes of address space; the readers bound every allocation far below


class Hang(BaseException):
    """An input that took longer than SECONDS_PER_INPUT."""


def seed_corpus() -> list[dict[str, bytes]]:
    corpus = []
    for case in json.loads((ROOT / "tests" / "scene_cases" / "cases.json").read_text()):
        corpus.append({name: contents.encode("utf-8") if isinstance(contents, str) else bytes.fromhex(contents["hex"])
                       for name, contents in case["files"].items()})
    gallery = {"scene.json": (GALLERY / "gallery.json").read_bytes()}
    for name in ("sphere_centres.npy", "pyramid.obj", "checker.png"):
        gallery[name] = (GALLERY / name).read_bytes()
    return corpus + [gallery]


class Mutator:
    """One to four of: a bit flipped, a byte set, a run deleted or repeated, a token inserted, a
    run of another input spliced in; in one file, the scene itself half the time."""

    def __init__(self, seed: int) -> None:
        self.random = random.Random(seed)

    def pick(self, files: dict[str, bytes]) -> str:
        if "scene.json" in files and self.random.randrange(2) == 0:
            return "scene.json"
        return self.random.choice(sorted(files))

    def mutate(self, files: dict[str, bytes], corpus: list[dict[str, bytes]]) -> dict[str, bytes]:
        files = dict(files)
        name = self.pick(files)
        data = bytearray(files[name])
        for _ in range(1 + self.random.randrange(4)):
            other = self.random.choice(corpus)
            self.mutate_once(data, other[self.pick(other)])
        files[name] = bytes(data)
        return files

    def mutate_once(self, data: bytearray, other: bytes) -> None:
        at = self.random.randrange(len(data) + 1)
        kind = self.random.randrange(6)
        if kind == 0 and data:
            data[self.random.randrange(len(data))] ^= 1 << self.random.randrange(8)
        elif kind == 1 and data:
            data[self.random.randrange(len(data))] = self.random.randrange(256)
        elif kind == 2:
            del data[at:at + 1 + self.random.randrange(16)]
        elif kind == 3:
            start = self.random.randrange(len(data) + 1)
            data[at:at] = data[start:start + 1 + self.random.randrange(32)]
        elif kind == 4:
            data[at:at] = self.random.choice(TOKENS)
        elif kind == 5:
            start = self.random.randrange(len(other) + 1)
            data[at:at] = other[start:start + 1 + self.random.randrange(64)]


def violation(folder: Path, renderer) -> str | None:
    """Why loading the scene in `folder` broke the property, or None."""
    signal.alarm(SECONDS_PER_INPUT)
    try:
        load_scene(renderer, folder / "scene.json")
    except SceneError as error:
        if "\n" in str(error):
            return f"a SceneError of more than one line: {error!r}"
        if "not enough memory" in str(error):
            return f"ran out of memory: {error}"
    except Hang:
        return f"took longer than {SECONDS_PER_INPUT} s"
    except BaseException:  # noqa: BLE001 - whatever escapes is the fault being looked for
        return traceback.format_exc()
    finally:
        signal.alarm(0)
    return None


def keep(files: dict[str, bytes], index: int) -> None:
    folder = Path.cwd() / "scene-fuzz-failures" / f"python-{index}"
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        (folder / name).write_bytes(data)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=float(os.environ.get("QR7_FUZZ_SECONDS", 20)))
    parser.add_argument("--seed", type=int, default=int(os.environ.get("QR7_FUZZ_SEED", 1)))
    options = parser.parse_args()
    preloaded = os.environ.get("LD_PRELOAD", "")  # ASan (GCC's libasan, Clang's libclang_rt.asan)
    if "libasan" not in preloaded and "libclang_rt.asan" not in preloaded:  # reserves terabytes of address space
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))

    def hang(*_):
        raise Hang()

    signal.signal(signal.SIGALRM, hang)
    corpus, mutator = seed_corpus(), Mutator(options.seed)
    deadline = time.monotonic() + options.seconds
    failures, index = 0, 0
    directory = Path(tempfile.mkdtemp(prefix="qr7-scene-fuzz-"))
    renderer = None
    try:
        while index < len(corpus) or time.monotonic() < deadline:
            files = corpus[index] if index < len(corpus) else mutator.mutate(corpus[index % len(corpus)], corpus)
            if index % 100 == 0:  # scenes add up in a renderer; a fresh one now and then
                if renderer is not None:
                    renderer.close()
                renderer = quillray7.Renderer(4, 4)
            folder = directory / "input"
            shutil.rmtree(folder, ignore_errors=True)
            folder.mkdir()
            for name, data in files.items():
                (folder / name).write_bytes(data)
            reason = violation(folder, renderer)
            if reason is not None:
                print(f"input {index}: {reason}", file=sys.stderr)
                keep(files, index)
                failures += 1
                if failures == 5:
                    break
            index += 1
    finally:
        if renderer is not None:
            renderer.close()
        shutil.rmtree(directory, ignore_errors=True)
    print(f"{index} inputs, {failures} failing")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
