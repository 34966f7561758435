#!/usr/bin/env python3
"""Writing video side by side: our uncompressed writer against a plain sequential
write of the same bytes (the limit), our MJPG and FFV1 compressors against the
ffmpeg program encoding the same frames with the same codec on one thread, and
AVIWriteAppendVideo frames per second. Every figure is the best of three runs.

    python3 bench/writer.py [BUILD_DIR]"""

import json
import os
import subprocess
import sys
import tempfile

build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
bench = os.path.join(build, "bin", "writer_bench")
W, H, FRAMES = 640, 360, 300
PATTERN = "testsrc2=size=%dx%d:rate=25" % (W, H)


def ours(*args):
    out = subprocess.run([bench] + [str(a) for a in args], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def ffmpeg_fps(source, codec):
    # The quantiser our writer derives from its default quality 7500: 2 + 29 x 2500 / 10000 = 9.
    quality = ["-q:v", "9"] if codec == "mjpeg" else []
    best = 0
    for _ in range(3):
        err = subprocess.run(["ffmpeg", "-nostats", "-benchmark", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                              "%dx%d" % (W, H), "-r", "25", "-i", source, "-threads", "1", "-c:v", codec,
                              "-g", "25"] + quality + ["-f", "null", "-"], check=True, capture_output=True, text=True).stderr
        best = max(best, FRAMES / float(err.split("rtime=")[1].split("s")[0]))
    return best


def main():
    if not os.path.exists(bench):
        sys.exit("build the benchmarks first: cmake --build %s --target writer_bench" % build)
    with tempfile.TemporaryDirectory(dir=os.environ.get("VX_BENCH_DIR")) as d:
        raw = ours("raw", os.path.join(d, "raw.avi"), 1920, 1080, 60)
        print("uncompressed 1920x1080x32, 60 frames: ours %.0f MB/s, plain write %.0f MB/s, ratio %.2f (goal 0.8)"
              % (raw["ours_mb_s"], raw["plain_mb_s"], raw["ours_mb_s"] / raw["plain_mb_s"]))
        source = os.path.join(d, "frames.bgra")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", PATTERN, "-frames:v", str(FRAMES),
                        "-pix_fmt", "bgra", "-f", "rawvideo", source], check=True)
        for code, codec in (("MJPG", "mjpeg"), ("FFV1", "ffv1")):
            mine = ours("codec", os.path.join(d, code + ".avi"), code, source, W, H, FRAMES)["fps"]
            theirs = ffmpeg_fps(source, codec)
            print("%s %dx%d, %d frames: ours %.1f fps, ffmpeg %.1f fps, ratio %.2f (goal 0.9)"
                  % (code, W, H, FRAMES, mine, theirs, mine / theirs))
        avi = os.path.join(d, "source.avi")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", PATTERN, "-frames:v", str(FRAMES),
                        "-c:v", "mjpeg", "-q:v", "3", avi], check=True)
        fps = ours("append", os.path.join(d, "appended.avi"), avi, W, H, FRAMES)["fps"]
        print("AVIWriteAppendVideo, MJPG %dx%d source to uncompressed: %.1f fps" % (W, H, fps))


if __name__ == "__main__":
    main()
