#!/usr/bin/env python3
"""Picture benchmarks side by side: our control against Pillow and OpenCV on the
same 1920 x 1080 picture, in one run. Prints milliseconds per operation and the
ratio of the faster peer's time to ours (above 1: we are faster).

    python3 bench/pictures.py [BUILD_DIR]

OpenCV runs on one thread, as our members do."""

import io
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build")
bench = os.path.join(build, "bin", "picture_bench")

try:
    from PIL import Image
except ImportError:
    Image = None
try:
    import cv2
    cv2.setNumThreads(1)
except ImportError:
    cv2 = None

W, H = 1920, 1080


def test_picture():
    """A smooth gradient with fine detail and noise, like a frame of video."""
    rng = np.random.default_rng(42)
    y, x = np.mgrid[0:H, 0:W]
    rgb = np.stack([(x * 255 // W), (y * 255 // H), ((x + y) * 255 // (W + H))], axis=2).astype(np.int16)
    rgb += ((np.sin(x / 7.0) * np.cos(y / 5.0)) * 40).astype(np.int16)[:, :, None]
    rgb += rng.integers(-12, 13, size=rgb.shape, dtype=np.int16)
    return np.clip(rgb, 0, 255).astype(np.uint8)


def best_ms(fn, repeat=7):
    fn()
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times) * 1000


def main():
    if not os.path.exists(bench):
        sys.exit("build the benchmarks first: cmake --build %s --target picture_bench" % build)
    rgb = test_picture()
    other = 255 - rgb
    out = tempfile.mkdtemp(prefix="vxbench.")
    source = os.path.join(out, "source.bgrx")
    bgrx = np.zeros((H, W, 4), np.uint8)
    bgrx[:, :, :3] = rgb[:, :, ::-1]
    bgrx.tofile(source)

    # Ours, through the automation interface.
    run = subprocess.run([bench, "--source=" + source, "--out=" + out, "--benchmark_format=json",
                          "--benchmark_min_time=0.5"], capture_output=True, text=True, check=True)
    ours = {b["name"]: b["real_time"] for b in json.loads(run.stdout)["benchmarks"]}

    peers = {}
    if Image:
        im, im2 = Image.fromarray(rgb), Image.fromarray(other)
        lut = [min(255, int(255 * (i / 255) ** (1 / 3.0) + 0.5)) for i in range(256)] * 3
        peers["Pillow"] = {
            "resize": best_ms(lambda: im.resize((960, 540), Image.BILINEAR)),
            "gamma": best_ms(lambda: im.point(lut)),
            "blend": best_ms(lambda: Image.blend(im, im2, 128 / 255)),
            "jpeg": best_ms(lambda: im.save(os.path.join(out, "pil.jpg"), "JPEG", quality=90)),
            "png": best_ms(lambda: im.save(os.path.join(out, "pil.png"), "PNG"), 3),
            "tiff": best_ms(lambda: im.save(os.path.join(out, "pil.tif"), "TIFF", compression="tiff_lzw"), 3),
        }
    if cv2:
        bgr, bgr2 = np.ascontiguousarray(rgb[:, :, ::-1]), np.ascontiguousarray(other[:, :, ::-1])
        lut = np.array([min(255, int(255 * (i / 255) ** (1 / 3.0) + 0.5)) for i in range(256)], np.uint8)
        peers["OpenCV"] = {
            "resize": best_ms(lambda: cv2.resize(bgr, (960, 540), interpolation=cv2.INTER_LINEAR)),
            "gamma": best_ms(lambda: cv2.LUT(bgr, lut)),
            "blend": best_ms(lambda: cv2.addWeighted(bgr, 128 / 255, bgr2, 1 - 128 / 255, 0)),
            "jpeg": best_ms(lambda: cv2.imwrite(os.path.join(out, "cv.jpg"), bgr, [cv2.IMWRITE_JPEG_QUALITY, 90])),
            "png": best_ms(lambda: cv2.imwrite(os.path.join(out, "cv.png"), bgr), 3),
            "tiff": best_ms(lambda: cv2.imwrite(os.path.join(out, "cv.tif"), bgr), 3),
        }

    rows = [("bilinear resize to 960x540", "resize", "BM_ResizeBilinear"),
            ("gamma adjust", "gamma", "BM_Gamma"),
            ("alpha blend", "blend", "BM_AlphaBlend"),
            ("JPEG save, quality 90", "jpeg", "BM_SaveJpeg"),
            ("PNG save (ours level 9)", "png", "BM_SavePng"),
            ("TIFF LZW save", "tiff", "BM_SaveTiffLzw")]
    names = list(peers)
    print("%-28s %10s" % ("operation (ms)", "ours") + "".join("%10s" % n for n in names) + "   faster peer / ours")
    for label, key, ours_name in rows:
        mine = ours[ours_name]
        theirs = [peers[n][key] for n in names]
        ratio = min(theirs) / mine if theirs else float("nan")
        print("%-28s %10.2f" % (label, mine) + "".join("%10.2f" % t for t in theirs) + "   %6.2f" % ratio)
    print()
    print("JPEG save against libjpeg-turbo called directly: %.3f x its time (goal: at most 1.1)"
          % (ours["BM_SaveJpeg"] / ours["BM_JpegDirect"]))
    frame_gb = W * H * 4 / 1e9
    for name in ("BM_DeinterlaceBob", "BM_DeinterlaceWeave", "BM_DeinterlaceSimple", "BM_PictureDeinterlaceBob"):
        print("%-26s %7.2f ms  %6.2f GB/s of frame data (goal for the filters: 2 GB/s)"
              % (name[3:], ours[name], frame_gb / (ours[name] / 1000)))


if __name__ == "__main__":
    main()
