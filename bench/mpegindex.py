#!/usr/bin/env python3
"""MPEG files through their frame index files (order letter "M") side by side
with FFMS2 and OpenCV, on the camera-like footage of media.py (a zooming
Mandelbrot set under temporal noise, every frame's number in a band of binary
blocks, so wrong frames are counted): the time to build the index against
FFMS2's indexing of the same file, the time to open again through the kept
index against "6" (which reads the file through at every open), and random
access in frames per second with the wrong frames, against FFMS2 (a thread per
core) and OpenCV.

    /usr/bin/python3 bench/mpegindex.py [BUILD_DIR] [--quick] [--frames N]

--quick: 100 frames, 720p and 576i only, 50 random frames."""

import argparse
import os
import random
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import media  # noqa: E402  (the files, the readers' runs)

MPEG2 = ["-c:v", "mpeg2video", "-q:v", "4", "-g", "12", "-bf", "2", "-pix_fmt", "yuv420p"]
FILES = [
    # (name, width, height, options)
    ("mpeg2_ps", 1280, 720, MPEG2 + ["-f", "vob"]),
    ("mpeg2_ts", 1280, 720, MPEG2 + ["-f", "mpegts"]),
    ("mpeg2_interlaced", 720, 576, MPEG2 + ["-flags", "+ilme+ildct", "-top", "1", "-f", "vob"]),
    ("mpeg2_ps", 1920, 1080, MPEG2 + ["-f", "vob"]),
    ("mpeg2_ts", 1920, 1080, MPEG2 + ["-f", "mpegts"]),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--frames", type=int)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    frames = args.frames or (100 if args.quick else 300)
    folder = os.path.join(build, "bench-media")
    os.makedirs(folder, exist_ok=True)
    bench = os.path.join(build, "bin", "media_bench")
    ffms2 = os.path.join(build, "bin", "ffms2_bench")
    me = [sys.executable, os.path.join(HERE, "media.py"), "--worker"]
    work = tempfile.mkdtemp(prefix="vxmpegindex-")
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache"),
               VX_REGISTRY_ROOT=os.path.join(work, "registry"))
    rows = []
    for key, w, h, options in FILES:
        if args.quick and w > 1280:
            continue
        name = "%s_%dx%d_%d.%s" % (key, w, h, frames, "ts" if "mpegts" in options else "mpg")
        path = media.make_file(folder, name, w, h, frames, options)
        rng = random.Random(5)
        picks = [rng.randrange(frames) for _ in range(50 if args.quick else 300)]
        media.log("%s ..." % name)
        # Every reader meets the file in the page cache: the first one would
        # otherwise pay the disk for all.
        with open(path, "rb") as f:
            while f.read(1 << 20):
                pass
        shutil.rmtree(os.path.join(work, "cache"), ignore_errors=True)
        built = media.run_json([bench, path, "M"], picks, env)
        again = media.run_json([bench, path, "M"], picks, env)
        plain = media.run_json([bench, path, "6"], picks, env)
        peer = media.run_json([ffms2, path, "0"], picks, env) if os.path.exists(ffms2) else {
            "error": "FFMS2 not built"}
        cv = media.run_json(me + ["opencv", build, path], picks, env)
        rows.append((name, built, again, plain, peer, cv))

    def figure(r, key, fmt="%.1f"):
        return fmt % r[key] if key in r and "error" not in r else "-"

    def fps(r):
        return "-" if "error" in r else "%.1f (%d wrong)" % (r["random_fps"], r["wrong"])

    print("\n%-32s %11s %11s %11s %11s  %-20s %-20s %-20s %s" % (
        "file", "M build ms", "FFMS2 idx", "M reopen", "6 open ms", "M random", "FFMS2 random",
        "OpenCV random", "M / faster peer"))
    for name, built, again, plain, peer, cv in rows:
        peers = [r["random_fps"] for r in (peer, cv) if "error" not in r]
        ratio = ("%.2f" % (again["random_fps"] / max(peers))
                 if peers and "error" not in again and max(peers) > 0 else "-")
        print("%-32s %11s %11s %11s %11s  %-20s %-20s %-20s %s" % (
            name, figure(built, "open_ms"), figure(peer, "open_ms"), figure(again, "open_ms"),
            figure(plain, "open_ms"), fps(again), fps(peer), fps(cv), ratio))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
