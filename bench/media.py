#!/usr/bin/env python3
"""Random access to video frames side by side: our "6" (and "V" for AVI files)
against FFMS2 and OpenCV's VideoCapture on the same files and the same list of random
frames. Every frame shows its own number as a row of binary blocks, so a wrong
frame is counted, not guessed. Also the open (index) time, and the sequential
decode rate against the ffmpeg program decoding to nothing, with one thread and
with as many threads as cores, and with one thread converting every picture to
packed YUY2 as ours hand them out (ours decode pictures below HD on one thread).

Every figure is the best of three runs.

    python3 bench/media.py [BUILD_DIR]"""

import json
import os
import random
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
bench = os.path.join(build, "bin", "media_bench")
ffms2 = os.path.join(build, "bin", "ffms2_bench")
FRAMES, W, H, PICKS = 1000, 640, 360, 200
RUNS = 3  # every figure is the best of this many runs: the machine is shared and noisy

try:
    import cv2
    cv2.setNumThreads(1)
except ImportError:
    cv2 = None

PATTERN = ("nullsrc=size=%dx%d:rate=25,format=yuv420p,"
           "geq=lum='if(mod(floor(N/pow(2\\,floor(X/40)))\\,2)\\,235\\,16)':cb=128:cr=128" % (W, H))

FILES = [
    ("h264_bframes.mp4", ["-c:v", "libx264", "-bf", "3", "-g", "50", "-pix_fmt", "yuv420p"], "6"),
    ("h264_open_gop.mkv", ["-c:v", "libx264", "-bf", "2", "-g", "30", "-x264-params", "open-gop=1"], "6"),
    ("mpeg2.ts", ["-c:v", "mpeg2video", "-bf", "2", "-g", "15", "-q:v", "3"], "6"),
    ("mpeg4.avi", ["-c:v", "mpeg4", "-bf", "0", "-g", "25", "-q:v", "3"], "6V"),
    ("mjpeg.avi", ["-c:v", "mjpeg", "-q:v", "3"], "6V"),
]


def best(runs):
    """The fastest of several runs of a measurement (dicts of figures)."""
    out = dict(runs[0])
    for r in runs[1:]:
        for key in ("random_fps", "sequential_fps"):
            if key in r and r[key] > out.get(key, 0):
                out[key] = r[key]
        if "open_ms" in r:
            out["open_ms"] = min(out["open_ms"], r["open_ms"])
    return out


def number_of(frame):
    row = frame[H // 2]
    n = 0
    for bit in range(16):
        x = 40 * bit + 20
        if x < W and row[x][1] > 128:
            n |= 1 << bit
    return n


def opencv(path, picks):
    # OpenCV lets libavcodec print its complaints about the open GOPs' missing
    # references; they would break up the table.
    saved = os.dup(2)
    with open(os.devnull, "w") as null:
        os.dup2(null.fileno(), 2)
    try:
        return opencv_timed(path, picks)
    finally:
        os.dup2(saved, 2)
        os.close(saved)


def opencv_timed(path, picks):
    start = time.perf_counter()
    cap = cv2.VideoCapture(path)
    opened = time.perf_counter() - start
    wrong = 0
    start = time.perf_counter()
    for n in picks:
        cap.set(cv2.CAP_PROP_POS_FRAMES, n)
        ok, frame = cap.read()
        if not ok or number_of(frame) != n:
            wrong += 1
    rate = len(picks) / (time.perf_counter() - start)
    return {"open_ms": opened * 1000, "random_fps": rate, "wrong": wrong}


def ffmpeg_rate(path, threads, yuy2=False):
    # The program's own measure of its decoding time, without its start-up;
    # with 'yuy2' it also converts every picture to packed YUY2, as ours hand them out.
    convert = ["-pix_fmt", "yuyv422"] if yuy2 else []
    out = subprocess.run(["ffmpeg", "-nostats", "-benchmark", "-threads", str(threads), "-i", path] + convert
                         + ["-f", "null", "-"], check=True, capture_output=True, text=True).stderr
    rtime = float(out.split("rtime=")[1].split("s")[0])
    return FRAMES / rtime


def main():
    if not os.path.exists(bench):
        sys.exit("build the benchmarks first: cmake --build %s --target media_bench" % build)
    rng = random.Random(42)
    picks = [rng.randrange(FRAMES) for _ in range(PICKS)]
    print("%-18s %-8s %10s %12s %8s %14s" % ("file", "reader", "open ms", "random fps", "wrong", "sequential fps"))
    with tempfile.TemporaryDirectory() as d:
        for name, options, letters in FILES:
            path = os.path.join(d, name)
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", PATTERN, "-frames:v", str(FRAMES)]
                           + options + [path], check=True)
            for letter in letters:
                r = best([json.loads(subprocess.run([bench, path, letter], input=" ".join(map(str, picks)),
                                                    capture_output=True, text=True).stdout) for _ in range(RUNS)])
                print("%-18s %-8s %10.1f %12.1f %7.1f%% %14.1f" % (name, "ours " + letter, r["open_ms"],
                                                                   r["random_fps"], 100.0 * r["wrong"] / PICKS,
                                                                   r["sequential_fps"]))
            if os.path.exists(ffms2):
                r = best([json.loads(subprocess.run([ffms2, path], input=" ".join(map(str, picks)),
                                                    capture_output=True, text=True).stdout) for _ in range(RUNS)])
                print("%-18s %-8s %10.1f %12.1f %7.1f%% %14.1f" % (name, "FFMS2", r["open_ms"], r["random_fps"],
                                                                   100.0 * r["wrong"] / PICKS, r["sequential_fps"]))
            if cv2:
                r = best([opencv(path, picks) for _ in range(RUNS)])
                print("%-18s %-8s %10.1f %12.1f %7.1f%%" % (name, "OpenCV", r["open_ms"], r["random_fps"],
                                                             100.0 * r["wrong"] / PICKS))
            for threads, yuy2 in ((1, False), (os.cpu_count(), False), (1, True)):
                label = "ffmpeg -threads %d%s" % (threads, ", to YUY2" if yuy2 else "")
                print("%-18s %-8s %10s %12s %8s %14.1f" % (name, label, "", "", "",
                                                           max(ffmpeg_rate(path, threads, yuy2) for _ in range(RUNS))))


if __name__ == "__main__":
    main()
