#!/usr/bin/env python3
"""Image sequences side by side: our video source opening a 10 000-file
numbered sequence (the scan for the files that exist, counted in file probes)
and decoding its frames, against Pillow opening the same files (found by a
directory listing, as a Pillow user would). Prints one table.

    python3 bench/sequences.py [BUILD_DIR] [FRAMES]"""

import glob
import json
import os
import random
import subprocess
import sys
import tempfile
import time

from PIL import Image

build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
bench = os.path.join(build, "bin", "sequence_bench")
RANDOM_FRAMES = 500


def make_frames(folder, ext):
    """320 x 240 frames, each a little different, written once per format."""
    base = Image.radial_gradient("L").resize((320, 240)).convert("RGB")
    for n in range(count):
        frame = base.point(lambda v, n=n: (v + n) & 255)
        frame.save(os.path.join(folder, "shot_%05d.%s" % (n, ext)), quality=90)


def pillow(folder, ext):
    start = time.perf_counter()
    files = sorted(glob.glob(os.path.join(folder, "shot_*." + ext)))
    listing = time.perf_counter() - start
    start = time.perf_counter()
    for f in files:
        with Image.open(f) as im:
            im.load()
    sequential = (time.perf_counter() - start) / len(files)
    rng = random.Random(42)
    picks = [rng.randrange(len(files)) for _ in range(RANDOM_FRAMES)]
    start = time.perf_counter()
    for i in picks:
        with Image.open(files[i]) as im:
            im.load()
    rand = (time.perf_counter() - start) / RANDOM_FRAMES
    return {"frames": len(files), "open_ms": listing * 1000, "sequential_ms_per_frame": sequential * 1000,
            "random_ms_per_frame": rand * 1000}


def ours(folder, ext):
    out = subprocess.run([bench, os.path.join(folder, "shot_%05d." + ext), str(RANDOM_FRAMES)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def main():
    if not os.path.exists(bench):
        sys.exit("build the benchmarks first: cmake --build %s --target sequence_bench" % build)
    print("%-6s %-28s %12s %12s %8s" % ("format", "measure", "ours", "Pillow", "ratio"))
    for ext in ("bmp", "jpg", "png"):
        with tempfile.TemporaryDirectory() as folder:
            make_frames(folder, ext)
            theirs = pillow(folder, ext)  # warms the file system cache for both
            mine = ours(folder, ext)
            theirs = pillow(folder, ext)
            assert mine["frames"] == theirs["frames"] == count, (mine, theirs)
            print("%-6s %-28s %12s %12s %8s" % (ext, "files probed by the scan", mine["probes"], count, ""))
            for key, label in (("open_ms", "open / list (ms)"),
                               ("sequential_ms_per_frame", "sequential decode (ms/frame)"),
                               ("random_ms_per_frame", "random decode (ms/frame)")):
                print("%-6s %-28s %12.3f %12.3f %7.2fx" % (ext, label, mine[key], theirs[key],
                                                          theirs[key] / mine[key]))


if __name__ == "__main__":
    main()
