"""A sweep of clean files: each is made by the ffmpeg program from frames whose
colours follow from their number, opened through every source type that reads
its container, and every frame is compared, in order and shuffled, with the
picture ffmpeg's own decoding gives at that place. A clean file must give every
frame exactly, report none missing and count as many frames as ffprobe does.

    sweep.py BUILD_DIR            the whole sweep (about 200 files), a table of the results
    sweep.py BUILD_DIR --quick    the cases that found faults and a sample of the rest
                                  (the sample changes every week; --seed S repeats one)
"""
import argparse
import datetime
import os
import random
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "python"))
vxavi = None  # the client, once main() has said which build it loads

# Source types by order letter: AVI reader, the two libav back-ends, indexed MPEG.
TYPES = {"V": 1, "6": 2, "8": 6, "M": 5}
TOLERANCE = 6.0  # mean colour difference; neighbouring frames differ far more
MPEG_CONTAINERS = {"vob", "mpg", "ts", "m2ts", "m2v"}

CODECS = {
    "mpeg1": "-c:v mpeg1video -q:v 3",
    "mpeg2": "-c:v mpeg2video -q:v 3",
    "mpeg2_tff": "-vf setfield=tff -c:v mpeg2video -flags +ilme+ildct -top 1 -q:v 3",
    "mpeg2_bff": "-vf setfield=bff -c:v mpeg2video -flags +ilme+ildct -top 0 -q:v 3",
    "h264": "-c:v libx264 -pix_fmt yuv420p",
    "h264_open": "-c:v libx264 -pix_fmt yuv420p -x264-params open-gop=1",
    "h264_mbaff": "-vf setfield=tff -c:v libx264 -pix_fmt yuv420p -flags +ildct+ilme "
                  "-x264-params interlaced=1",
    "hevc": "-c:v libx265 -x265-params log-level=0",
    "mpeg4": "-c:v mpeg4 -q:v 3",
    "mpeg4_xvid": "-c:v mpeg4 -vtag XVID -q:v 3",
    "mpeg4_ilace": "-vf setfield=tff -c:v mpeg4 -flags +ilme+ildct -q:v 3",
    "mjpeg": "-c:v mjpeg -q:v 3",
    "dv": "-c:v dvvideo -pix_fmt yuv411p",
    "vp9": "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 1M",
    "ffv1": "-c:v ffv1",
    "raw": "-c:v rawvideo -pix_fmt bgr24",
}
# The containers each codec goes into, and the extension that names them.
CONTAINERS = {
    "mpeg1": ["mpg", "avi", "mkv"],
    "mpeg2": ["vob", "ts", "m2ts", "avi", "mkv", "mp4", "m2v"],
    "mpeg2_tff": ["vob", "ts", "avi", "mkv"],
    "mpeg2_bff": ["vob", "ts"],
    "h264": ["mp4", "mkv", "ts", "m2ts", "avi", "mov", "h264"],
    "h264_open": ["mp4", "mkv", "ts"],
    "h264_mbaff": ["ts", "mkv", "mp4"],
    "hevc": ["mp4", "mkv", "ts", "mov", "hevc"],
    "mpeg4": ["avi", "mp4", "mkv"],
    "mpeg4_xvid": ["avi"],
    "mpeg4_ilace": ["avi"],
    "mjpeg": ["avi", "mov", "mkv"],
    "dv": ["avi", "mov"],
    "vp9": ["webm", "mkv"],
    "ffv1": ["avi", "mkv"],
    "raw": ["avi"],
}
INTRA = {"mjpeg", "dv", "ffv1", "raw"}
SIZES = [(176, 144), (320, 240), (352, 240), (352, 288), (480, 288), (640, 480), (704, 480),
         (720, 576), (330, 250), (1280, 720), (1920, 1080)]
GROUPS = [(1, 0), (9, 2), (12, 2), (15, 3), (250, 3), (12, 1), (12, 0)]
RATES = ["25", "30000/1001", "24000/1001", "50", "60"]
SIZES_EACH = 4

# Cases that found faults: MPEG-1/2 with open groups in AVI, HEVC and H.264
# elementary streams with B-frames, interlaced MPEG-2 in program streams,
# interlaced MPEG-4 Part 2 with B-frames in AVI.
KNOWN = [
    ("mpeg2", "avi", (320, 240), (12, 2), "25"),
    ("mpeg1", "avi", (176, 144), (9, 3), "30000/1001"),
    ("mpeg2_tff", "avi", (352, 288), (15, 1), "25"),
    ("hevc", "hevc", (320, 240), (12, 3), "25"),
    ("h264", "h264", (176, 144), (12, 2), "25"),
    ("mpeg2_tff", "vob", (320, 240), (12, 2), "25"),
    ("mpeg2", "vob", (160, 120), (10, 0), "25"),
    ("mpeg1", "mpg", (160, 120), (10, 0), "25"),
    ("mpeg4_ilace", "avi", (352, 240), (9, 2), "24000/1001"),
]


def numbered_source(w, h, rate):
    return ("nullsrc=size=%dx%d:rate=%s,format=gbrp,geq=r='mod(N*37+X*2\\,256)':"
            "g='mod(N*71+Y*3\\,256)':b='mod(N*23+X+Y\\,256)'" % (w, h, rate))


def make(folder, case, frames):
    codec, ext, (w, h), (gop, bf), rate = case
    name = "%s_%dx%d_g%d_b%d_%s.%s" % (codec, w, h, gop, bf, rate.replace("/", "-"), ext)
    out = os.path.join(folder, name)
    options = CODECS[codec]
    if codec not in INTRA:
        options += " -g %d" % gop
        if codec.startswith("h264"):
            options += " -bf %d" % bf
        elif codec == "hevc":
            options = options.replace("log-level=0", "log-level=0:bframes=%d" % bf)
        elif codec != "vp9":
            options += " -bf %d" % bf
    if codec == "dv":
        w, h, rate = (720, 576, "25")  # DV has its own sizes
    fmt = {"vob": "-f vob", "m2ts": "-f mpegts -mpegts_m2ts_mode 1", "m2v": "-f mpeg2video",
           "h264": "-f h264", "hevc": "-f hevc"}.get(ext, "")
    cmd = ("ffmpeg -v error -y -f lavfi -i \"%s\" -frames:v %d %s %s '%s'"
           % (numbered_source(w, h, rate), frames, options, fmt, out))
    if subprocess.run(cmd, shell=True).returncode != 0:
        return None, (w, h)
    return out, (w, h)


def ffprobe_count(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout
    # (Transport streams list the stream once per program.)
    counts = [int(w) for w in out.replace(",", " ").split() if w.isdigit()]
    return counts[0] if counts else -1


def reference(path, w, h):
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-f",
                          "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(-1, h, w, 3)


def check(path, letter, ref, counted):
    """(frames, exact, missing, wrong) of one file through one source type, or None."""
    c = vxavi.Control()
    try:
        if c.AVIOpenAs(path, 0, TYPES[letter]) != 0:
            return None
        n = c.NumberOfFrames
        order = list(range(n)) + random.Random(7).sample(range(n), n)
        exact = missing = wrong = 0
        for i in order:
            a = c.frame(i)
            if c.IsFrameMissing(i):
                missing += 1
            elif (a is not None and i < len(ref)
                  and np.abs(a.astype(np.int16) - ref[i]).mean() < TOLERANCE):
                exact += 1
            else:
                wrong += 1
        return n, exact, missing, wrong
    finally:
        c.close()


def verify(build, path, letter):
    """Whether 'vxavi verify' finds the file exact through that source type."""
    return subprocess.run([os.path.join(build, "bin", "vxavi"), "verify", path, "--source-type",
                           str(TYPES[letter]), "--random", "50", "--json"],
                          capture_output=True).returncode == 0


def cases(quick, seed):
    # Every codec in every container at SIZES_EACH sizes; the sizes, groups
    # and rates go round, so that the sweep as a whole has each of them with
    # many codecs.
    everything = []
    k = 0
    for codec, containers in CONTAINERS.items():
        for ext in containers:
            for _ in range(SIZES_EACH):
                group = (1, 0) if codec in INTRA else GROUPS[k % len(GROUPS)]
                everything.append((codec, ext, SIZES[k % len(SIZES)], group,
                                   RATES[k % len(RATES)]))
                k += 1
    if not quick:
        return KNOWN + everything
    rng = random.Random(seed)
    small = [c for c in everything if c[2][0] * c[2][1] <= 352 * 288]
    return KNOWN + rng.sample(small, 8)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--seed", type=int, default=datetime.date.today().isocalendar()[1])
    parser.add_argument("--frames", type=int, default=0)
    parser.add_argument("--verify", action="store_true",
                        help="also run 'vxavi verify' on every file and source type")
    args = parser.parse_args()
    global vxavi
    os.environ["VXAVI_LIB_DIR"] = os.path.join(os.path.abspath(args.build), "bin")
    frames = args.frames or (40 if args.quick else 60)
    print("sweep: seed %d, %d frames a file" % (args.seed, frames))
    failed = passed = 0
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        # The settings and the MPEG index files stay in the sweep's own folder.
        os.environ["VX_REGISTRY_ROOT"] = os.path.join(folder, "settings")
        os.environ["XDG_CACHE_HOME"] = os.path.join(folder, "cache")
        import vxavi as client
        vxavi = client
        for case in cases(args.quick, args.seed):
            path, (w, h) = make(folder, case, frames)
            if path is None:
                continue  # this ffmpeg cannot write that combination
            counted = ffprobe_count(path)
            ref = reference(path, w, h).astype(np.int16)
            letters = ("V" if case[1] == "avi" else "") + "68" + (
                "M" if case[1] in MPEG_CONTAINERS else "")
            for letter in letters:
                result = check(path, letter, ref, counted)
                if result is None:
                    continue
                n, exact, missing, wrong = result
                ok = missing == 0 and wrong == 0 and n == counted
                verified = ""
                if args.verify:
                    verified = "yes" if verify(args.build, path, letter) else "no"
                    ok = ok and verified == "yes"
                passed += ok
                failed += not ok
                rows.append((os.path.basename(path), letter, n, counted, exact, missing, wrong,
                             verified, ok))
                if not ok:
                    print("FAILED %s through %s: %d frames (ffprobe %d), %d exact, %d missing, "
                          "%d wrong" % (os.path.basename(path), letter, n, counted, exact, missing,
                                        wrong), flush=True)
            os.remove(path)
    print("\n| file | type | frames | ffprobe | exact | false alarms | wrong | verify |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| %s | %s | %d | %d | %d | %d | %d | %s |" % r[:8])
    files = len({r[0] for r in rows})
    print("\n%d files, %d file x source-type pairs: %d exact, %d false alarms, %d wrong frames, "
          "%d counts that differ from ffprobe's" % (
              files, len(rows), sum(r[8] for r in rows), sum(r[5] for r in rows),
              sum(r[6] for r in rows), sum(r[2] != r[3] for r in rows)))
    if args.verify:
        print("vxavi verify: %d of %d pairs agree" % (sum(r[7] == "yes" for r in rows), len(rows)))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
