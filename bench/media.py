#!/usr/bin/env python3
"""Frame-accurate access to video files side by side, measured as a user meets
it: ours through C++ (the video source alone, and the control handing out every
frame as a picture), ours through Python (numpy arrays from the vxavi client),
FFMS2 with one thread and with a thread per core, OpenCV's VideoCapture, and
the ffmpeg program decoding to nothing as the bare-decode yardstick.

The content behaves like camera footage: a zooming Mandelbrot set under
temporal noise, at 1280x720 and 1920x1080 (and 720x576 for the interlaced
MPEG-2 and DV files). Every frame shows its own number as a band of 16 binary
blocks across the middle rows, so a wrong frame is counted, not guessed. The
files are made once with the ffmpeg program and kept in BUILD_DIR/bench-media/.

For every file and reader: the open (index) time, the random access rate over
the same seeded list of frame numbers with the wrong frames among them, and the
sequential rate over all frames in order. Every figure is the best of three
runs (the wrong frames the worst). A second table splits ours' sequential time
per frame into its stages and gives the ratios against the peers. The raw
figures go to BUILD_DIR/bench-media/results.json (results-quick.json for
--quick); progress goes to standard error.

    /usr/bin/python3 bench/media.py [BUILD_DIR] [--quick] [--runs N] [--only TEXT] [--frames N]

--quick: 60 frames, 720p only, 50 random frames, one run, to try it out.
--only TEXT: only the files whose name contains TEXT (e.g. "mjpeg", "1920x1080").
A full run takes hours on two cores: the long-GOP files make every random
access decode up to 250 frames."""

import argparse
import json
import os
import random
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SEED = 42
TIMEOUT = 3600  # seconds for one run of one reader; a stuck reader becomes an error row

# The formats made at each HD size: name, extension, encoder and muxer options.
H264 = ["-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-bf", "3", "-pix_fmt", "yuv420p"]
HD_FORMATS = [
    ("h264_gop250", "mp4", H264 + ["-g", "250", "-f", "mp4"]),
    ("h264_gop12", "mp4", H264 + ["-g", "12", "-f", "mp4"]),
    ("h264_gop250", "ts", H264 + ["-g", "250", "-f", "mpegts"]),
    # Open GOPs: ffmpeg's MPEG-2 encoder leaves them open unless told +cgop.
    ("mpeg2_ps", "mpg", ["-c:v", "mpeg2video", "-q:v", "4", "-g", "12", "-bf", "2",
                         "-pix_fmt", "yuv420p", "-f", "vob"]),
    # 4:2:2 as cameras and capture cards write it.
    ("mjpeg", "avi", ["-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj422p", "-f", "avi"]),
    ("rgb24", "avi", ["-c:v", "rawvideo", "-pix_fmt", "bgr24", "-f", "avi"]),
]
SD_FORMATS = [
    ("mpeg2_interlaced", "mpg", ["-c:v", "mpeg2video", "-q:v", "4", "-g", "12", "-bf", "2",
                                 "-pix_fmt", "yuv420p", "-flags", "+ilme+ildct", "-top", "1",
                                 "-f", "vob"]),
    ("dv", "avi", ["-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-s", "720x576", "-r", "25",
                   "-f", "avi"]),
]


def number_filter():
    """The frame's number as 16 blocks of 40x40 pixels on a black band across the
    middle rows, block b white when bit b of the frame number is set."""
    parts = ["noise=alls=6:allf=t", "drawbox=x=0:y=ih/2-20:w=640:h=40:color=black:t=fill"]
    for b in range(16):
        parts.append("drawbox=x=%d:y=ih/2-20:w=40:h=40:color=white:t=fill:enable='mod(floor(n/2^%d),2)'"
                     % (40 * b, b))
    return ",".join(parts)


def number_of(frame):
    """The number a frame shows (height x width x channels, top row first; the
    green channel is the second in RGB, BGR and BGRA alike; grey arrays, of one
    channel or none, have only theirs)."""
    row = frame[frame.shape[0] // 2].reshape(frame.shape[1], -1)
    channel = 1 if row.shape[1] >= 3 else 0
    n = 0
    for bit in range(16):
        x = 40 * bit + 20
        if x < frame.shape[1] and row[x][channel] > 128:
            n |= 1 << bit
    return n


def log(text):
    print(text, file=sys.stderr, flush=True)


# ---- the readers run in processes of their own (a crash is a finding, not the end) ----

def worker_python(build, path, picks):
    """Ours through the Python client: c.frame(n) arrays, as a Python user reads them."""
    sys.path.insert(0, os.path.join(HERE, "..", "python"))
    os.environ.setdefault("VXAVI_LIB_DIR", os.path.join(build, "bin"))
    import inspect
    import vxavi
    c = vxavi.Control()
    # Looked up on the class: an unknown name on a control asks the control.
    iterator = callable(getattr(vxavi.Control, "frames", None))
    try:
        ordered = "order" in inspect.signature(vxavi.Control.frame).parameters
    except (TypeError, ValueError):
        ordered = False
    kwargs = {"order": "BGR"} if ordered else {}
    start = time.perf_counter()
    result = c.AVIOpen(path, 0)
    count = c.NumberOfFrames
    open_ms = (time.perf_counter() - start) * 1000
    if result != 0:
        return {"error": "AVIOpen returned %s" % result}
    wrong = 0
    spent = 0.0
    for n in picks:
        start = time.perf_counter()
        a = c.frame(n, **kwargs)
        spent += time.perf_counter() - start
        if a is None or number_of(a) != n:
            wrong += 1
    random_fps = len(picks) / spent
    # Sequential: the iterator when the client has one, else frame(n) in order.
    sequential_wrong = 0
    start = time.perf_counter()
    if iterator:
        seen = 0
        for n, a in enumerate(c.frames(0, count, **kwargs)):
            seen += 1
            if a is None or number_of(a) != n:
                sequential_wrong += 1
        sequential_wrong += count - seen
    else:
        for n in range(count):
            a = c.frame(n, **kwargs)
            if a is None or number_of(a) != n:
                sequential_wrong += 1
    sequential_fps = count / (time.perf_counter() - start)
    # The stages of frame(n): the call that hands out the picture (with its
    # release) and the array made of it.
    call = array = 0.0
    for n in range(count):
        t0 = time.perf_counter()
        p = c.call("PicturePartExPix", n, 0, 0, 0, 0, 0, 0, 0, 0, None)
        t1 = time.perf_counter()
        if p is not None:
            p.to_numpy()
        t2 = time.perf_counter()
        del p
        t3 = time.perf_counter()
        call += (t1 - t0) + (t3 - t2)
        array += t2 - t1
    c.AVIClose()
    return {"open_ms": open_ms, "random_fps": random_fps, "wrong": wrong, "checked": len(picks),
            "sequential_fps": sequential_fps, "sequential_wrong": sequential_wrong, "frames": count,
            "call_ms": call * 1000 / max(count, 1), "array_ms": array * 1000 / max(count, 1),
            "iterator": iterator, "order": kwargs.get("order", "RGB")}


def worker_opencv(path, picks):
    """OpenCV's VideoCapture with its default threads."""
    import cv2
    start = time.perf_counter()
    cap = cv2.VideoCapture(path)
    open_ms = (time.perf_counter() - start) * 1000
    if not cap.isOpened():
        return {"error": "VideoCapture cannot open the file"}
    count = int(cap.get(cv2.CAP_PROP_FRAME_COUNT))
    wrong = 0
    spent = 0.0
    for n in picks:
        start = time.perf_counter()
        cap.set(cv2.CAP_PROP_POS_FRAMES, n)
        ok, frame = cap.read()
        spent += time.perf_counter() - start
        if not ok or number_of(frame) != n:
            wrong += 1
    random_fps = len(picks) / spent
    cap.release()
    cap = cv2.VideoCapture(path)  # sequential from a fresh open, not from the last seek
    n = sequential_wrong = 0
    start = time.perf_counter()
    while True:
        ok, frame = cap.read()
        if not ok:
            break
        if number_of(frame) != n:
            sequential_wrong += 1
        n += 1
    sequential_fps = n / (time.perf_counter() - start)
    return {"open_ms": open_ms, "random_fps": random_fps, "wrong": wrong, "checked": len(picks),
            "sequential_fps": sequential_fps, "sequential_wrong": sequential_wrong, "frames": count,
            "read": n}


def worker(argv):
    kind, build, path = argv[:3]
    picks = [int(x) for x in sys.stdin.read().split()]
    if kind == "python":
        result = worker_python(build, path, picks)
    else:
        result = worker_opencv(path, picks)
    print(json.dumps(result))


# ---- running the readers ----

def run_json(command, picks, env):
    """One run of a reader that reads the frame list on standard input and prints
    one JSON line; failures come back as {"error": ...} with what it said."""
    try:
        done = subprocess.run(command, input=" ".join(map(str, picks)), capture_output=True,
                              text=True, timeout=TIMEOUT, env=env)
    except subprocess.TimeoutExpired:
        return {"error": "no answer within %d s" % TIMEOUT}
    lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
    result = json.loads(lines[-1]) if lines else {}
    if done.returncode != 0 and "error" not in result:
        how = ("killed by signal %d" % -done.returncode if done.returncode < 0
               else "exit status %d" % done.returncode)
        result = {"error": how}
    if "error" in result:
        result["stderr"] = done.stderr.strip()[-600:]
    return result


def ffmpeg_rate(path, threads, env):
    """The ffmpeg program's own measure of its decoding time, without its start-up."""
    try:
        out = subprocess.run(["ffmpeg", "-nostats", "-benchmark", "-threads", str(threads), "-i", path,
                              "-f", "null", "-"], capture_output=True, text=True, timeout=TIMEOUT,
                             env=env)
    except subprocess.TimeoutExpired:
        return {"error": "no answer within %d s" % TIMEOUT}
    rtime = re.search(r"rtime=([0-9.]+)s", out.stderr)
    frames = re.findall(r"frame=\s*(\d+)", out.stderr)
    if out.returncode != 0 or not rtime or not frames:
        return {"error": "exit status %d" % out.returncode, "stderr": out.stderr.strip()[-600:]}
    return {"sequential_fps": int(frames[-1]) / float(rtime.group(1)), "frames": int(frames[-1])}


def best(runs):
    """The best of several runs: the highest rates, the lowest times, the most
    wrong frames (a wrong frame in any run is one)."""
    good = [r for r in runs if "error" not in r]
    if not good:
        return runs[0]
    out = dict(good[0])
    for r in good[1:]:
        for key, value in r.items():
            if not isinstance(value, (int, float)) or isinstance(value, bool) or key not in out:
                continue
            if key.endswith("_fps"):
                out[key] = max(out[key], value)
            elif key.endswith("_ms"):
                out[key] = min(out[key], value)
            elif key in ("wrong", "sequential_wrong"):
                out[key] = max(out[key], value)
        for key in ("picture", "stages"):
            if key in r and key in out and "error" not in out[key]:
                out[key] = best([out[key], r[key]])
    if len(good) < len(runs):
        out["failed_runs"] = [r for r in runs if "error" in r]
    return out


def readers(build, path, picks, env):
    """Every reader on one file: (label, function of no arguments giving one run)."""
    bench = os.path.join(build, "bin", "media_bench")
    ffms2 = os.path.join(build, "bin", "ffms2_bench")
    me = [sys.executable, os.path.abspath(__file__), "--worker"]
    out = [("ours C++", lambda: run_json([bench, path, "6"], picks, env)),
           ("ours Python", lambda: run_json(me + ["python", build, path], picks, env))]
    if os.path.exists(ffms2):
        out += [("FFMS2 1 thread", lambda: run_json([ffms2, path, "1"], picks, env)),
                ("FFMS2 auto", lambda: run_json([ffms2, path, "0"], picks, env))]
    out += [("OpenCV", lambda: run_json(me + ["opencv", build, path], picks, env)),
            ("ffmpeg -threads 1", lambda: ffmpeg_rate(path, 1, env)),
            ("ffmpeg -threads 2", lambda: ffmpeg_rate(path, 2, env))]
    return out


# ---- the files ----

def media_files(quick, frames=None):
    """(name, width, height, frames, options) of every file of the run."""
    frames = frames or (60 if quick else 300)
    sizes = [(1280, 720)] if quick else [(1280, 720), (1920, 1080)]
    out = []
    for w, h in sizes:
        for key, ext, options in HD_FORMATS:
            out.append(("%s_%dx%d_%d.%s" % (key, w, h, frames, ext), w, h, frames, options))
    if not quick:
        for key, ext, options in SD_FORMATS:
            out.append(("%s_720x576_%d.%s" % (key, frames, ext), 720, 576, frames, options))
    return out


def make_file(folder, name, w, h, frames, options):
    """The file, made once: later runs find it in the folder."""
    path = os.path.join(folder, name)
    if os.path.exists(path):
        return path
    log("making %s ..." % name)
    partial = path + ".partial"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "mandelbrot=size=%dx%d:rate=25" % (w, h), "-vf", number_filter(),
                    "-frames:v", str(frames)] + options + [partial], check=True)
    os.replace(partial, path)
    return path


# ---- the tables ----

def size_of(r):
    return "%dx%d" % (r["width"], r["height"])


def row_cells(label, r, picks):
    if "error" in r:
        return "%-17s %s" % (label, "error: " + r["error"])

    def f(key, fmt):
        return fmt % r[key] if key in r else ""
    wrong = "%.1f%%" % (100.0 * r["wrong"] / r["checked"]) if r.get("checked") else ""
    return "%-17s %6s %9s %9s %7s %9s %7s" % (label, f("frames", "%d"), f("open_ms", "%.1f"),
                                             f("random_fps", "%.1f"), wrong,
                                             f("sequential_fps", "%.1f"), f("sequential_wrong", "%d"))


def rows_of(result):
    """The table rows of one file's readers: ours C++ gives two (the source alone
    and the picture the control hands out)."""
    out = []
    for label, r in result["readers"].items():
        if label == "ours C++" and "error" not in r:
            source = {k: v for k, v in r.items() if k not in ("picture", "stages")}
            out.append(("ours source", source))
            out.append(("ours picture", r.get("picture", {"error": "no figures"})))
        else:
            out.append((label, r))
    return out


def print_tables(results, picks):
    if not results:
        print("no file could be measured")
    for size in dict.fromkeys(size_of(r) for r in results):
        group = [r for r in results if size_of(r) == size]
        print()
        print("%s: open ms, random access over %d frames (wrong %%), sequential fps over all frames "
              "(wrong frames)" % (size, len(picks)))
        print("%-32s %-17s %6s %9s %9s %7s %9s %7s" % ("file", "reader", "frames", "open ms", "random",
                                                      "wrong", "seq fps", "s.wrong"))
        for r in group:
            for label, figures in rows_of(r):
                print("%-32s %s" % (r["name"], row_cells(label, figures, picks)))
        print()
        print("%s: ours per frame of a sequential run (ms) and ratios to the peers" % size)
        print("%-32s %7s %7s %7s %7s | %7s %7s %7s | %8s %8s %8s %8s %8s" % (
            "file", "source", "prep", "picture", "C++", "call", "array", "Python", "seq/OCV",
            "rnd/peer", "pyrnd/pr", "open/FF", "pass/dec"))
        for r in group:
            print("%-32s %s" % (r["name"], stage_cells(r["readers"])))


def stage_cells(readers):
    cpp = readers.get("ours C++", {})
    py = readers.get("ours Python", {})
    pic = cpp.get("picture", {})
    st = cpp.get("stages", {})

    def ms(value):
        return "%7.2f" % value if value is not None else "%7s" % "-"

    def fps_ms(r):
        return 1000.0 / r["sequential_fps"] if r.get("sequential_fps") else None

    def ratio(a, b):
        return "%8.2f" % (a / b) if a and b else "%8s" % "-"
    ok = lambda r: "error" not in r  # noqa: E731
    ocv = readers.get("OpenCV", {})
    ffms = readers.get("FFMS2 auto", {})
    peers = [r.get("random_fps", 0) for r in (ffms, ocv) if ok(r)]
    peer = max(peers) if peers else None
    passed = cpp.get("passed_over", {})
    return "%s %s %s %s | %s %s %s | %s %s %s %s %s" % (
        ms(st.get("source_ms")), ms(st.get("prepare_ms")), ms(st.get("picture_ms")),
        ms(fps_ms(pic) if ok(pic) else None),
        ms(py.get("call_ms")), ms(py.get("array_ms")), ms(fps_ms(py) if ok(py) else None),
        ratio(py.get("sequential_fps") if ok(py) else None, ocv.get("sequential_fps") if ok(ocv) else None),
        ratio(pic.get("random_fps") if ok(pic) else None, peer),
        ratio(py.get("random_fps") if ok(py) else None, peer),
        ratio(pic.get("open_ms") if ok(pic) else None, ffms.get("open_ms") if ok(ffms) else None),
        ratio(passed.get("ms_per_frame"), passed.get("bare_decode_ms")))


LEGEND = """
source: seek and decoded sample of the video source alone; prep: the frame made
ready for the picture (conversion), from the first request of each frame;
picture: PicturePartExPix of a frame already held (a second request); C++: the
control's picture path in all. call: the Python client's PicturePartExPix with
the picture's release; array: to_numpy alone; Python: frame(n) in all.
seq/OCV: ours Python sequential / OpenCV sequential; rnd/peer, pyrnd/pr: ours
random (C++ picture, Python) / the faster of FFMS2 auto and OpenCV (wrong frames
not discounted); open/FF: ours (control) open / FFMS2 open (index);
pass/dec: what a frame decoded on the way to a target costs the source / a
bare libavcodec decode of one with the same threads (files with a run of at
least 24 frames between key frames)."""


def describe_client():
    """What the Python client offers, read from its code without loading the library."""
    path = os.path.join(HERE, "..", "python", "vxavi", "__init__.py")
    with open(path) as f:
        text = f.read()
    iterator = re.search(r"def frames\(self", text) is not None
    signature = re.search(r"def frame\(self.*?\):\n", text, re.S)
    ordered = signature is not None and re.search(r"\border=", signature.group(0)) is not None
    return ("ours Python: %s for random access, %s for the sequential run" % (
        'c.frame(n, order="BGR") (BGR like OpenCV)' if ordered else "c.frame(n) (RGB array)",
        "c.frames(0, count) (the iterator)" if iterator else "c.frame(n) in order")
        + ("" if iterator and ordered else "; the client has no %s" % " nor ".join(
            x for x, has in (("frames() iterator", iterator), ("order= keyword", ordered)) if not has)))


def run_arguments(description):
    """The command line both media benchmarks take (further options may be
    added to the parser before it is read)."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--quick", action="store_true", help="60 frames, 720p only, 50 picks, 1 run")
    parser.add_argument("--runs", type=int, help="runs per figure (3, or 1 with --quick)")
    parser.add_argument("--only", help="only the files whose name contains this text")
    parser.add_argument("--frames", type=int, help="frames per file (300, or 60 with --quick)")
    return parser


def prepare_run(args):
    """The build folder, the runs per figure, the folder of the files and the
    readers' environment; exits when the benchmarks are not built."""
    build = os.path.abspath(args.build)
    runs = args.runs or (1 if args.quick else 3)
    for program in ("media_bench", "libdorvo.so"):
        if not os.path.exists(os.path.join(build, "bin", program)):
            sys.exit("build the benchmarks first: cmake --build %s --target media_bench ffms2_bench"
                     % build)
    folder = os.path.join(build, "bench-media")
    os.makedirs(folder, exist_ok=True)
    # The control keeps its settings in a store of its own for the run, so
    # that it reads files with the defaults a new user has.
    env = dict(os.environ, VX_REGISTRY_ROOT=os.path.join(folder, "settings"),
               VXAVI_LIB_DIR=os.path.join(build, "bin"))
    return build, runs, folder, env


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        worker(sys.argv[2:])
        return
    args = run_arguments(__doc__.splitlines()[0]).parse_args()
    build, runs, folder, env = prepare_run(args)
    files = [f for f in media_files(args.quick, args.frames) if not args.only or args.only in f[0]]
    client = describe_client()
    log(client)
    results = []
    picks = []
    count = 50 if args.quick else 200
    output = os.path.join(folder, "results-quick.json" if args.quick else "results.json")
    began = time.perf_counter()
    for i, (name, w, h, frames, options) in enumerate(files, 1):
        try:
            path = make_file(folder, name, w, h, frames, options)
        except subprocess.CalledProcessError as e:
            log("cannot make %s: %s" % (name, e))
            continue
        rng = random.Random(SEED)
        picks = [rng.randrange(frames) for _ in range(count)]
        result = {"name": name, "width": w, "height": h, "frames": frames, "options": options,
                  "readers": {}}
        for label, measure in readers(build, path, picks, env):
            figures = []
            for run in range(runs):
                log("[%d/%d %5.0f s] %s: %s, run %d of %d" % (i, len(files), time.perf_counter() - began,
                                                            name, label, run + 1, runs))
                figures.append(measure())
                if "error" in figures[-1]:
                    log("  %s failed: %s" % (label, figures[-1]["error"]))
            result["readers"][label] = best(figures)
        results.append(result)
        with open(output, "w") as f:
            json.dump({"runs": runs, "picks": picks, "seed": SEED, "client": client,
                       "files": results}, f, indent=1)
    print(client)
    print_tables(results, picks)
    print(LEGEND)
    log("figures in %s (%.0f s)" % (output, time.perf_counter() - began))


if __name__ == "__main__":
    main()
