#!/usr/bin/env python3
"""Random frames of a 720p H.264 file as numpy arrays, side by side: ours
(vxavi.open(...).get_batch of the frames asked), PyAV (a seek to the key frame
before each frame and decoding up to it) and OpenCV (VideoCapture with
CAP_PROP_POS_FRAMES, then read). Every frame is checked: the number its band
shows (media.py draws the frame's number as 16 blocks) must be the frame
asked, and ours must also be, pixel for pixel, the frame as reading the file
in order gives it. The file is media.py's camera-like footage, made once in
BUILD_DIR/bench-media/. Each figure is the best of the runs (the wrong frames
the worst); every run opens the file afresh, and opening is not timed.

    /usr/bin/python3 bench/reader.py [BUILD_DIR] [--frames N] [--picks N] [--runs N] [--seed N]
"""

import argparse
import hashlib
import os
import random
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import media  # noqa: E402  (the file-making and the frame numbers are media.py's)

WIDTH, HEIGHT = 1280, 720
FORMAT = "h264_gop250"
DEFAULT_FRAMES = 300
DEFAULT_PICKS = 64
DEFAULT_RUNS = 3


def digest(frame):
    return hashlib.blake2b(frame.tobytes(), digest_size=16).digest()


def ours(path, picks, truth):
    import vxavi
    with vxavi.open(path) as v:
        start = time.perf_counter()
        batch = v.get_batch(picks)
        seconds = time.perf_counter() - start
        wrong = sum(1 for n, frame in zip(picks, batch)
                    if media.number_of(frame) != n or digest(frame) != truth[n])
    return seconds, wrong


def pyav(path, picks, truth):
    import av
    wrong = 0
    with av.open(path) as container:
        stream = container.streams.video[0]
        rate = stream.average_rate
        first = stream.start_time or 0
        start = time.perf_counter()
        frames = []
        for n in picks:
            target = first + int(round(n / rate / stream.time_base))
            container.seek(target, stream=stream, backward=True, any_frame=False)
            got = None
            for frame in container.decode(stream):
                if frame.pts is not None and frame.pts >= target:
                    got = frame.to_ndarray(format="rgb24")
                    break
            frames.append(got)
        seconds = time.perf_counter() - start
    for n, frame in zip(picks, frames):
        if frame is None or media.number_of(frame) != n:
            wrong += 1
    return seconds, wrong


def opencv(path, picks, truth):
    import cv2
    cap = cv2.VideoCapture(path)
    start = time.perf_counter()
    frames = []
    for n in picks:
        cap.set(cv2.CAP_PROP_POS_FRAMES, n)
        ok, frame = cap.read()
        frames.append(frame if ok else None)
    seconds = time.perf_counter() - start
    cap.release()
    wrong = sum(1 for n, frame in zip(picks, frames) if frame is None or media.number_of(frame) != n)
    return seconds, wrong


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--frames", type=int, default=DEFAULT_FRAMES)
    parser.add_argument("--picks", type=int, default=DEFAULT_PICKS)
    parser.add_argument("--runs", type=int, default=DEFAULT_RUNS)
    parser.add_argument("--seed", type=int, default=media.SEED)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    os.environ.setdefault("VXAVI_LIB_DIR", os.path.join(build, "bin"))
    sys.path.insert(0, os.path.join(HERE, "..", "python"))
    import vxavi

    folder = os.path.join(build, "bench-media")
    os.makedirs(folder, exist_ok=True)
    options = dict((key, o) for key, ext, o in media.HD_FORMATS if ext == "mp4")[FORMAT]
    name = "%s_%dx%d_%d.mp4" % (FORMAT, WIDTH, HEIGHT, args.frames)
    path = media.make_file(folder, name, WIDTH, HEIGHT, args.frames, options)

    media.log("reading %s in order for the frames to check against ..." % name)
    with vxavi.open(path) as v:
        truth = [digest(frame) for frame in v]
    picks = random.Random(args.seed).choices(range(len(truth)), k=args.picks)

    readers = [("ours get_batch", ours), ("PyAV seek+decode", pyav), ("OpenCV", opencv)]
    print("%d random frames of %s (%d frames), best of %d runs" % (len(picks), name, len(truth),
                                                                     args.runs))
    print("%-18s %10s %12s %8s" % ("reader", "ms", "frames/s", "wrong"))
    results = {}
    for label, read in readers:
        try:
            runs = [read(path, picks, truth) for _ in range(args.runs)]
        except ImportError as e:
            print("%-18s %s is not installed" % (label, e.name))
            continue
        seconds = min(s for s, _ in runs)
        wrong = max(w for _, w in runs)
        results[label] = seconds
        print("%-18s %10.1f %12.1f %8d" % (label, seconds * 1000, len(picks) / seconds, wrong))
    if "ours get_batch" in results:
        for label, seconds in results.items():
            if label != "ours get_batch":
                print("ours / %s: %.2fx as fast" % (label, seconds / results["ours get_batch"]))


if __name__ == "__main__":
    main()
