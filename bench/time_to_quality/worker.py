"""One build's renderer, driven by time_to_quality.py over standard input and output.

Started with QUILLRAY_LIBRARY naming the build's libquillray7.so. It builds one scene, then
answers one JSON request per line:
  {"render": N, "image": PATH}  renders N more subframes of the current accumulation (no
                                restart), saves the float RGB mean to PATH (.npy) and answers
                                {"seconds": the launches' time}
  {"restart": true}             starts a new accumulation
Only the launches are timed: the scene build, the readback and the file are not.
"""

from __future__ import annotations

import json
import sys
import time

import numpy as np

import quillray7
import scenes

# Subframes per launch: enough that a launch's fixed cost does not count.
BATCH = 8


def serve(renderer: quillray7.Renderer) -> None:
    done = 0
    for line in sys.stdin:
        request = json.loads(line)
        if request.get("restart"):
            renderer.clear_accumulation()
            done = 0
            print(json.dumps({"restarted": True}), flush=True)
            continue
        target = done + int(request["render"])
        start = time.perf_counter()
        while done < target:
            count = min(BATCH, target - done)
            renderer.refine(count, target)
            done += count
        seconds = time.perf_counter() - start
        np.save(request["image"], np.array(renderer.raw_image()[..., :3], dtype=np.float32))
        print(json.dumps({"seconds": seconds, "frames": done}), flush=True)


def main() -> None:
    scene, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    with quillray7.Renderer(width, height, readback="none") as renderer:
        scenes.build(scene, renderer)
        renderer.compile()
        print(json.dumps({"ready": str(quillray7.library_path)}), flush=True)
        serve(renderer)


if __name__ == "__main__":
    main()
