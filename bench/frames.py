#!/usr/bin/env python3
"""Whole frames handed into the caller's memory, side by side: ours through
Python (numpy arrays from c.frames() and c.frame(), which fill each array in
one call) and through C++ (VxFrameToMemory into one reused buffer), OpenCV's
VideoCapture, FFMS2 with one thread and with a thread per core, and the ffmpeg
program decoding to nothing as the bare-decode yardstick.

Two contents at 1280x720 and 1920x1080: the camera-like footage of media.py (a
zooming Mandelbrot set under temporal noise) and an easily decoded one (the
moving test pattern testsrc2), both with the frame's number drawn as the band
of 16 binary blocks of media.py, so that a wrong frame is counted. Formats:
H.264 MP4 with GOPs of 250 and 12 frames, H.264 TS, MPEG-2 PS and TS, MJPEG AVI
(4:2:2), uncompressed 24-bit AVI and 8-bit grey AVI (read in order "L", the
others in order "BGR" as OpenCV gives them). The files are made once in
BUILD_DIR/bench-media/ (the camera files are those media.py makes).

Tables: every reader's random and sequential rates with the wrong frames; the
ratios of ours to the peers; the machine's limit for uncompressed AVI (a
pread() of each frame's chunk and one pass into the destination) against ours;
stepping through a file (every step-th frame) against FFMS2 and OpenCV; and
the stages of ours' sequential run. Every figure is the best of three runs
(the wrong frames the worst). The raw figures go to
BUILD_DIR/bench-media/frames-results.json; progress goes to standard error.

    /usr/bin/python3 bench/frames.py [BUILD_DIR] [--quick] [--only TEXT] [--runs N] [--frames N]

--quick: 60 frames, 720p only, 50 random frames, one run, to try it out.
--only TEXT: only the files whose name contains TEXT (e.g. "easy", "rgb24").
--steps-all: step through every file, not only the H.264 MP4 files of GOP 250."""

import importlib
import json
import os
import random
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import media  # noqa: E402  (the file-making, the runs and the best of them are media.py's)
from media import SEED, best, ffmpeg_rate, log, run_json  # noqa: E402

STEPS = [1, 2, 5, 9, 25, 100]
_HD = {(key, ext): options for key, ext, options in media.HD_FORMATS}
# MPEG-2 as media.py makes it for the program stream, in a transport stream.
_MPEG2 = [x for x in _HD[("mpeg2_ps", "mpg")] if x not in ("-f", "vob")]
FORMATS = [
    ("h264_gop250", "mp4", _HD[("h264_gop250", "mp4")]),
    ("h264_gop12", "mp4", _HD[("h264_gop12", "mp4")]),
    ("h264_gop250", "ts", _HD[("h264_gop250", "ts")]),
    ("mpeg2_ps", "mpg", _HD[("mpeg2_ps", "mpg")]),
    ("mpeg2_ts", "ts", _MPEG2 + ["-f", "mpegts"]),
    ("mjpeg", "avi", _HD[("mjpeg", "avi")]),
    ("rgb24", "avi", _HD[("rgb24", "avi")]),
    # 8-bit grey rows as they are (Y800).
    ("grey8", "avi", ["-c:v", "rawvideo", "-pix_fmt", "gray", "-f", "avi"]),
]
CONTENTS = ["camera", "easy"]


def order_of(name):
    return "L" if name.startswith(("grey8", "easy_grey8")) else "BGR"


def uncompressed(name):
    return "rgb24" in name or "grey8" in name


# ---- the readers that run in Python, each in a process of its own ----

def open_ours(build, path):
    sys.path.insert(0, os.path.join(HERE, "..", "python"))
    os.environ.setdefault("VXAVI_LIB_DIR", os.path.join(build, "bin"))
    import vxavi
    c = vxavi.Control()
    start = time.perf_counter()
    result = c.AVIOpen(path, 0)
    count = c.NumberOfFrames
    return c, result, count, (time.perf_counter() - start) * 1000


def worker_python(build, path, picks, order):
    """Ours as a Python user reads whole frames: c.frame(n) at random, the
    iterator c.frames() in order, a fresh array per frame."""
    # A user of arrays has numpy loaded: its import is not a frame's time.
    importlib.import_module("numpy")
    c, result, count, open_ms = open_ours(build, path)
    if result != 0:
        return {"error": "AVIOpen returned %s" % result}
    wrong = 0
    spent = 0.0
    for n in picks:
        start = time.perf_counter()
        a = c.frame(n, order=order)
        spent += time.perf_counter() - start
        if a is None or media.number_of(a) != n:
            wrong += 1
    sequential_wrong = seen = 0
    start = time.perf_counter()
    for n, a in enumerate(c.frames(0, count, order=order)):
        seen += 1
        if a is None or media.number_of(a) != n:
            sequential_wrong += 1
    sequential_fps = count / (time.perf_counter() - start)
    c.AVIClose()
    return {"open_ms": open_ms, "random_fps": len(picks) / spent if spent else 0, "wrong": wrong,
            "checked": len(picks), "sequential_fps": sequential_fps,
            "sequential_wrong": sequential_wrong + count - seen, "frames": count, "order": order}


def worker_python_steps(build, path, step, order):
    """c.frames(0, count, step): the frames 0, step, 2 step ... in one iterator."""
    c, result, count, _ = open_ours(build, path)
    if result != 0:
        return {"error": "AVIOpen returned %s" % result}
    wanted = list(range(0, count, step))
    wrong = seen = 0
    start = time.perf_counter()
    for n, a in zip(wanted, c.frames(0, count, step, order=order)):
        seen += 1
        if a is None or media.number_of(a) != n:
            wrong += 1
    spent = time.perf_counter() - start
    c.AVIClose()
    return {"stepped_fps": seen / spent if spent else 0, "wrong": wrong + len(wanted) - seen,
            "checked": len(wanted)}


def worker_opencv_steps(path, step, how):
    """OpenCV stepping through a file from a fresh open: grab() the frames
    between and read() the one wanted ("grab"), or set(POS_FRAMES) then read()
    ("set")."""
    import cv2
    cap = cv2.VideoCapture(path)
    if not cap.isOpened():
        return {"error": "VideoCapture cannot open the file"}
    count = int(cap.get(cv2.CAP_PROP_FRAME_COUNT))
    wanted = list(range(0, count, step))
    wrong = got = 0
    start = time.perf_counter()
    for i, n in enumerate(wanted):
        if how == "set":
            cap.set(cv2.CAP_PROP_POS_FRAMES, n)
        elif i > 0:
            for _ in range(step - 1):
                cap.grab()
        ok, frame = cap.read()
        if not ok:
            break
        got += 1
        if media.number_of(frame) != n:
            wrong += 1
    spent = time.perf_counter() - start
    return {"stepped_fps": got / spent if spent else 0, "wrong": wrong + len(wanted) - got,
            "checked": len(wanted)}


def worker(argv):
    kind, build, path = argv[:3]
    extra = argv[3:]
    picks = [int(x) for x in sys.stdin.read().split()]
    try:
        if kind == "python":
            result = worker_python(build, path, picks, extra[0])
        elif kind == "python-steps":
            result = worker_python_steps(build, path, int(extra[0]), extra[1])
        elif kind == "opencv":
            result = media.worker_opencv(path, picks)
        else:
            result = worker_opencv_steps(path, int(extra[0]), extra[1])
    except Exception as e:  # a reader's failure is a row of the table
        result = {"error": "%s: %s" % (type(e).__name__, e)}
    print(json.dumps(result))


# ---- the files ----

def media_files(quick, frames=None):
    """(name, content, width, height, frames, options) of every file of the run."""
    frames = frames or (60 if quick else 300)
    sizes = [(1280, 720)] if quick else [(1280, 720), (1920, 1080)]
    out = []
    for w, h in sizes:
        for content in CONTENTS:
            for key, ext, options in FORMATS:
                name = "%s%s_%dx%d_%d.%s" % ("easy_" if content == "easy" else "", key, w, h,
                                             frames, ext)
                out.append((name, content, w, h, frames, options))
    return out


def make_easy_file(folder, name, w, h, frames, options):
    """A file of the moving test pattern with the number band of media.py (not
    its noise), made once."""
    path = os.path.join(folder, name)
    if os.path.exists(path):
        return path
    log("making %s ..." % name)
    band = media.number_filter().split(",", 1)[1]  # all but the noise, which comes first
    partial = path + ".partial"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=%dx%d:rate=25" % (w, h), "-vf", band,
                    "-frames:v", str(frames)] + options + [partial], check=True)
    os.replace(partial, path)
    return path


# ---- measuring ----

def guarded(measure):
    """One run of a reader; anything it raises becomes its error."""
    try:
        return measure()
    except Exception as e:
        return {"error": "%s: %s" % (type(e).__name__, e)}


def measure_best(label, measure, runs, progress):
    figures = []
    for run in range(runs):
        progress("%s, run %d of %d" % (label, run + 1, runs))
        figures.append(guarded(measure))
        if "error" in figures[-1]:
            log("  %s failed: %s" % (label, figures[-1]["error"]))
    return best(figures)


def readers(build, path, name, picks, env):
    """Every reader of the main table on one file: (label, one run)."""
    bench = os.path.join(build, "bin", "media_bench")
    ffms2 = os.path.join(build, "bin", "ffms2_bench")
    me = [sys.executable, os.path.abspath(__file__), "--worker"]
    order = order_of(name)
    out = [("ours Python", lambda: run_json(me + ["python", build, path, order], picks, env)),
           ("ours C++", lambda: run_json([bench, path, "6", "--memory", order, "--stages"], picks,
                                         env))]
    if os.path.exists(ffms2):
        out += [("FFMS2 1 thread", lambda: run_json([ffms2, path, "1"], picks, env)),
                ("FFMS2 auto", lambda: run_json([ffms2, path, "0"], picks, env))]
    out += [("OpenCV", lambda: run_json(me + ["opencv", build, path], picks, env)),
            ("ffmpeg -threads 1", lambda: ffmpeg_rate(path, 1, env)),
            ("ffmpeg -threads 2", lambda: ffmpeg_rate(path, 2, env))]
    return out


def limit_readers(build, path, name, picks, env):
    """Ours against the machine's limit for an uncompressed file, in the order of
    the main table and (24 bits) in RGB, which swaps the channels on the way."""
    bench = os.path.join(build, "bin", "media_bench")
    out = []
    for order in ([order_of(name)] + (["RGB"] if order_of(name) == "BGR" else [])):
        out.append((order, "limit", lambda o=order: run_json([bench, path, "6", "--limit", o],
                                                               picks, env)))
        if order != order_of(name):
            out.append((order, "ours C++", lambda o=order: run_json(
                [bench, path, "6", "--memory", o], picks, env)))
    return out


def step_readers(build, path, name, frames, step, env):
    bench = os.path.join(build, "bin", "media_bench")
    ffms2 = os.path.join(build, "bin", "ffms2_bench")
    me = [sys.executable, os.path.abspath(__file__), "--worker"]
    order = order_of(name)
    wanted = list(range(0, frames, step))

    def as_stepped(r):
        if "error" not in r:
            r = dict(r, stepped_fps=r.get("random_fps", 0))
        return r
    out = [("ours Python", lambda: run_json(me + ["python-steps", build, path, str(step), order],
                                            [], env)),
           ("ours C++", lambda: as_stepped(run_json(
               [bench, path, "6", "--memory", order, "--list-only"], wanted, env)))]
    if os.path.exists(ffms2):
        out.append(("FFMS2 auto", lambda: as_stepped(run_json([ffms2, path, "0"], wanted, env))))
    out += [("OpenCV grab", lambda: run_json(me + ["opencv-steps", build, path, str(step), "grab"],
                                             [], env)),
            ("OpenCV set", lambda: run_json(me + ["opencv-steps", build, path, str(step), "set"],
                                            [], env))]
    return out


# ---- the tables ----

def ok(r):
    return bool(r) and "error" not in r


def per_frame(fps):
    return 1000.0 / fps if fps else None


def cell(value, width=8, fmt="%.2f"):
    return ("%" + str(width) + "s") % (fmt % value if value is not None else "-")


def ratio(a, b, width=8):
    return cell(a / b if a and b else None, width)


def wrong_cell(r, key, checked_key):
    if key not in r:
        return "-"
    return "%d/%d" % (r[key], r.get(checked_key, 0)) if checked_key in r else "%d" % r[key]


def main_rows(result):
    for label, r in result["readers"].items():
        if not ok(r):
            yield "%-17s error: %s" % (label, (r or {}).get("error", "no figures"))
            continue
        seq = r.get("sequential_fps")
        yield "%-17s %6s %9s %9s %8s %9s %8s %8s" % (
            label, r.get("frames", "-"), cell(r.get("open_ms"), 9, "%.1f"),
            cell(r.get("random_fps"), 9, "%.1f"), wrong_cell(r, "wrong", "checked"),
            cell(seq, 9, "%.1f"), wrong_cell(r, "sequential_wrong", "frames"),
            cell(per_frame(seq), 8))


def fastest_peer(readers, key):
    """The highest rate of the peers that gave no wrong frame."""
    rates = [r.get(key) for label, r in readers.items()
             if label.startswith(("FFMS2", "OpenCV")) and ok(r) and r.get(key)
             and not r.get("wrong" if key == "random_fps" else "sequential_wrong")]
    return max(rates) if rates else None


def ratio_cells(result):
    rd = result["readers"]
    py, cpp, ocv = rd.get("ours Python", {}), rd.get("ours C++", {}), rd.get("OpenCV", {})
    ffms = [r.get("random_fps") for label, r in rd.items() if label.startswith("FFMS2") and ok(r)]
    ffms = max(ffms) if ffms else None
    g = lambda r, k: r.get(k) if ok(r) else None  # noqa: E731
    return "%s %s %s %s %s %s %s" % (
        ratio(g(py, "sequential_fps"), g(ocv, "sequential_fps")),
        ratio(g(cpp, "sequential_fps"), g(ocv, "sequential_fps")),
        ratio(per_frame(g(py, "sequential_fps")), per_frame(g(cpp, "sequential_fps"))),
        ratio(g(cpp, "random_fps"), ffms), ratio(g(py, "random_fps"), ffms),
        ratio(g(cpp, "random_fps"), fastest_peer(rd, "random_fps")),
        ratio(g(py, "random_fps"), fastest_peer(rd, "random_fps")))


def stage_cells(result):
    rd = result["readers"]
    py, cpp = rd.get("ours Python", {}), rd.get("ours C++", {})
    source = per_frame(cpp.get("source_sequential_fps")) if ok(cpp) else None
    cms = per_frame(cpp.get("sequential_fps")) if ok(cpp) else None
    pms = per_frame(py.get("sequential_fps")) if ok(py) else None
    convert = cms - source if cms is not None and source is not None else None
    call = pms - cms if pms is not None and cms is not None else None

    def share(x):
        return cell(100.0 * x / pms if x is not None and pms else None, 6, "%.0f%%")
    return "%s %s %s %s %s | %s %s %s | %2s" % (
        cell(source), cell(convert), cell(call), cell(cms), cell(pms), share(source),
        share(convert), share(call), cpp.get("source_letter", "-") if ok(cpp) else "-")


def print_tables(results, steps, picks, runs):
    if not results:
        print("no file could be measured")
        return
    sizes = list(dict.fromkeys("%dx%d" % (r["width"], r["height"]) for r in results))
    for size in sizes:
        group = [r for r in results if "%dx%d" % (r["width"], r["height"]) == size]
        print()
        print("%s: whole frames into memory; random over %d seeded frames, sequential over all "
              "(best of %d)" % (size, len(picks), runs))
        print("%-34s %-17s %6s %9s %9s %8s %9s %8s %8s" % (
            "file", "reader", "frames", "open ms", "rnd fps", "wrong", "seq fps", "s.wrong",
            "ms/frame"))
        for r in group:
            for line in main_rows(r):
                print("%-34s %s" % (r["name"], line))
        print()
        print("%s: ratios of ours to the peers (> 1: ours faster; Py/C++: time per frame)" % size)
        print("%-34s %8s %8s %8s %8s %8s %8s %8s" % (
            "file", "Py/OCV", "C++/OCV", "Py/C++", "rnd/FF", "pyrnd/FF", "rnd/peer", "pyr/peer"))
        for r in group:
            print("%-34s %s" % (r["name"], ratio_cells(r)))
        print()
        print("%s: ours sequential per frame (ms) in stages, and their shares of the Python "
              "time" % size)
        print("%-34s %8s %8s %8s %8s %8s | %6s %6s %6s | %2s" % (
            "file", "source", "convert", "Python", "C++", "Py all", "source", "conv.",
            "Python", "be"))
        for r in group:
            print("%-34s %s" % (r["name"], stage_cells(r)))
        limits = [r for r in group if r.get("limit")]
        if limits:
            print()
            print("%s: uncompressed AVI against the machine's limit (pread + one pass), frames "
                  "per second" % size)
            print("%-34s %-5s %9s %9s %9s %9s %8s %8s %8s" % (
                "file", "order", "limit seq", "ours seq", "limit rnd", "ours rnd", "seq/lim",
                "rnd/lim", "wrong"))
            for r in limits:
                for order, pair in r["limit"].items():
                    lim, ours = pair.get("limit", {}), pair.get("ours C++", {})
                    if not ok(lim) or not ok(ours):
                        bad = lim if not ok(lim) else ours
                        print("%-34s %-5s error: %s" % (r["name"], order,
                                                       (bad or {}).get("error", "no figures")))
                        continue
                    print("%-34s %-5s %9.1f %9.1f %9.1f %9.1f %s %s %4d/%-3d" % (
                        r["name"], order, lim["sequential_fps"], ours["sequential_fps"],
                        lim["random_fps"], ours["random_fps"],
                        ratio(ours["sequential_fps"], lim["sequential_fps"]),
                        ratio(ours["random_fps"], lim["random_fps"]),
                        lim["wrong"] + lim["sequential_wrong"],
                        ours["wrong"] + ours["sequential_wrong"]))
        stepped = [s for s in steps if s["size"] == size]
        if stepped:
            labels = list(dict.fromkeys(label for s in stepped for label in s["readers"]))
            print()
            print("%s: stepping through the file (frames 0, step, 2 step ...), ms per frame "
                  "handed out (wrong frames)" % size)
            print("%-34s %5s %s" % ("file", "step", " ".join("%15s" % x for x in labels)))
            for s in stepped:
                cells = []
                for label in labels:
                    r = s["readers"].get(label, {})
                    if not ok(r):
                        cells.append("%15s" % "error")
                    else:
                        cells.append("%8s (%4s)" % (cell(per_frame(r.get("stepped_fps")), 8),
                                                    r.get("wrong", "-")))
                print("%-34s %5d %s" % (s["name"], s["step"], " ".join(cells)))
    errors = [(r["name"], label, x["error"]) for r in results for label, x in r["readers"].items()
              if not ok(x)]
    if errors:
        print()
        print("errors: " + "; ".join("%s %s: %s" % e for e in errors))


LEGEND = """
ours Python: c.frame(n, order=...) at random, c.frames(0, count, order=...) in
order (a new array per frame); ours C++: VxFrameToMemory into one reused buffer.
Order BGR (OpenCV's), L for the grey files. wrong: frames whose number band
shows another number, of those read. ms/frame: of the sequential run.
Py/OCV, C++/OCV: ours sequential / OpenCV read() sequential (rates);
Py/C++: Python time per frame / C++ time per frame (same order, sequential);
rnd/FF, pyrnd/FF: ours random (C++, Python) / the faster FFMS2;
rnd/peer, pyr/peer: ours random / the fastest peer (FFMS2, OpenCV) that gave no
wrong frame. Stages: source: the back-end ("be": its letter) handing out the
decoded or read frame alone; convert: VxFrameToMemory beyond the source (the
conversion and hand-out; below 0 where the frame is read straight into place
instead of into the source's own buffer); Python: the client's call and array
beyond the C++ call. Limit: each frame's chunk pread() from the page cache and
one pass of its rows into the destination (flip, and the channel swap for RGB);
wrong: limit/ours. Stepping: ours Python c.frames(0, count, step); ours C++:
VxFrameToMemory of the same frames; FFMS2: its random access to them; OpenCV
grab: grab() step-1 times then read(); OpenCV set: set(POS_FRAMES) then read()."""


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        worker(sys.argv[2:])
        return
    parser = media.run_arguments(__doc__.splitlines()[0])
    parser.add_argument("--steps-all", action="store_true", help="step through every file")
    args = parser.parse_args()
    build, runs, folder, env = media.prepare_run(args)
    files = [f for f in media_files(args.quick, args.frames) if not args.only or args.only in f[0]]
    count = 50 if args.quick else 200
    output = os.path.join(folder, "frames-results.json")
    results, steps, picks = [], [], []
    began = time.perf_counter()
    for i, (name, content, w, h, frames, options) in enumerate(files, 1):
        def progress(text):
            log("[%d/%d %5.0f s] %s: %s" % (i, len(files), time.perf_counter() - began, name, text))
        try:
            if content == "easy":
                path = make_easy_file(folder, name, w, h, frames, options)
            else:
                path = media.make_file(folder, name, w, h, frames, options)
        except subprocess.CalledProcessError as e:
            log("cannot make %s: %s" % (name, e))
            results.append({"name": name, "content": content, "width": w, "height": h,
                            "frames": frames, "readers": {"file": {"error": "cannot be made"}}})
            continue
        rng = random.Random(SEED)
        picks = [rng.randrange(frames) for _ in range(count)]
        result = {"name": name, "content": content, "width": w, "height": h, "frames": frames,
                  "order": order_of(name), "options": options, "readers": {}}
        for label, measure in readers(build, path, name, picks, env):
            result["readers"][label] = measure_best(label, measure, runs, progress)
        if uncompressed(name):
            result["limit"] = {}
            for order, label, measure in limit_readers(build, path, name, picks, env):
                pair = result["limit"].setdefault(order, {})
                pair[label] = measure_best("%s %s" % (label, order), measure, runs, progress)
            # Ours in the table's own order is the main table's C++ row.
            main_order = result["limit"].get(order_of(name))
            if main_order is not None:
                main_order["ours C++"] = result["readers"]["ours C++"]
        results.append(result)
        long_gop_mp4 = (name.startswith(("h264_gop250", "easy_h264_gop250"))
                        and name.endswith(".mp4"))
        if args.steps_all or long_gop_mp4:
            for step in STEPS:
                if step >= frames:
                    continue
                s = {"name": name, "size": "%dx%d" % (w, h), "step": step, "readers": {}}
                for label, measure in step_readers(build, path, name, frames, step, env):
                    s["readers"][label] = measure_best("step %d %s" % (step, label), measure, runs,
                                                       progress)
                steps.append(s)
        with open(output, "w") as f:
            json.dump({"runs": runs, "quick": args.quick, "picks": picks, "seed": SEED,
                       "files": results, "stepping": steps}, f, indent=1)
    print_tables(results, steps, picks, runs)
    print(LEGEND)
    log("figures in %s (%.0f s)" % (output, time.perf_counter() - began))


if __name__ == "__main__":
    main()
