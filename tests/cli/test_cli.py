"""The vxavi command-line client, run as a person would run it."""

import json
import os
import subprocess
import unittest

VXAVI = os.environ.get("VXAVI_BIN", "vxavi")


def run(*args):
    return subprocess.run([VXAVI, *args], capture_output=True, text=True, timeout=60)


class CliTest(unittest.TestCase):
    def test_members_lists_the_whole_table(self):
        r = run("members")
        self.assertEqual(r.returncode, 0)
        self.assertIn("PictureDeinterlace", r.stdout)
        self.assertIn("AVIChanged", r.stdout)
        self.assertIn("VXAVI_FILEINFO_COPYRIGHT=1347371849", r.stdout)
        table = json.loads(run("members", "--json").stdout)
        ids = [m["id"] for m in table["members"]]
        self.assertEqual(ids, list(range(1, 69)) + [101, 102, 103, 105, 106, -501])
        draw = next(m for m in table["members"] if m["name"] == "DrawExPix")
        self.assertEqual(len(draw["params"]), 12)

    def test_call_chains_members_on_one_control(self):
        r = run("call", "SetDeinterlaceProperties", "1", "2", "3", "4", "5", "--",
                "GetDeinterlaceProperties", "--", "BackColor=&HFF", "--", "BackColor", "--",
                "AVIOpen", "x.avi", "VXAVIMODE_ROTATE_90")
        lines = r.stdout.splitlines()
        self.assertEqual(lines[:7], ["0", "0", "nBobEdgeDetect = 1", "nBobJaggieThreshold = 2",
                                     "nWeaveSpatialTolerance = 3", "nWeaveTemporalTolerance = 4",
                                     "nWeaveSimilarityThreshold = 5"])
        self.assertEqual(lines[7], "255")
        self.assertEqual(lines[8], "-2")  # x.avi does not exist
        self.assertEqual(r.returncode, 1)  # a method answered a failure

    def test_file_filter(self):
        r = run("call", "FileFilter", "1031")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("All supported media formats|*.avi;"))
        self.assertEqual(r.stdout, run("call", "filefilter", "0").stdout)

    def test_errors_and_exit_codes(self):
        cases = [
            (("call", "NoSuchMember"), 1, "DISP_E_UNKNOWNNAME"),
            (("call", "Draw", "1"), 1, "DISP_E_BADPARAMCOUNT"),
            (("call", "FileFilter", "abc"), 1, "DISP_E_TYPEMISMATCH"),
            (("call", "NumberOfFrames=4"), 1, "DISP_E_MEMBERNOTFOUND"),
            (("call", "PictureGetWidth", "picture.png"), 2, "cannot read picture"),
            (("call",), 2, "name a member"),
            (("frobnicate",), 2, "unknown command"),
            (("info",), 2, "one file"),
            (("properties", "extra"), 2, "no arguments"),
            (("info", "/no/such.avi"), 1, "does not exist"),
            # Numbers beyond 32 bits are refused, not cut to 32 bits.
            (("frame", "/no/such.avi", "4294967321", "-o", "x.png"), 2, "out of range"),
            (("append", "x.avi", "/no/such.avi", "--count", "4294967298"), 2, "out of range"),
            (("frame", "/no/such.avi", "-2147483649", "-o", "x.png"), 2, "out of range"),
        ]
        for args, code, text in cases:
            r = run(*args)
            self.assertEqual(r.returncode, code, args)
            self.assertIn(text, r.stderr, args)
        self.assertEqual(run("help").returncode, 0)
        self.assertEqual(run().returncode, 2)

    def test_property_pages_need_a_display(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        r = subprocess.run([VXAVI, "properties"], capture_output=True, text=True, timeout=60,
                           env=env)
        self.assertEqual(r.returncode, 1)
        self.assertIn("need a display", r.stderr)


if __name__ == "__main__":
    unittest.main()


class CliPicturesTest(unittest.TestCase):
    def test_image_files_in_and_out(self):
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, "in.png")
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "color=c=0x404040:size=32x16", "-frames:v", "1", src], check=True)
            out = os.path.join(d, "out.png")
            r = run("call", "PictureAdjust", src, "VXAVI_AJ_GAMMA", "100", "--out", out, "--",
                    "PictureGetWidth", src)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.splitlines(), ["(picture)", "32"])
            raw = subprocess.run(["ffmpeg", "-v", "error", "-i", out, "-f", "rawvideo", "-pix_fmt",
                                  "rgb24", "-"], capture_output=True, check=True).stdout
            self.assertEqual(len(raw), 32 * 16 * 3)
            self.assertEqual(set(raw), {193})  # 0x40 = 64 through gamma 100
            fields = os.path.join(d, "field.bmp")
            r = run("call", "PictureDeinterlace", src, "3", "--out", fields)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertTrue(os.path.exists(os.path.join(d, "field-1.bmp")))
            self.assertTrue(os.path.exists(os.path.join(d, "field-2.bmp")))
            r = run("call", "PictureGetWidth", os.path.join(d, "missing.png"))
            self.assertEqual(r.returncode, 2)
            self.assertIn("cannot read picture", r.stderr)


class CliOpenTest(unittest.TestCase):
    def test_info_on_a_sequence_and_a_damaged_file(self):
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            for n in range(5):
                subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "color=c=red:size=20x10", "-frames:v", "1",
                                os.path.join(d, "shot_%04d.png" % n)], check=True)
            with open(os.path.join(d, "shot.cih"), "w") as f:
                f.write("#Camera Information Header\r\nRecord Rate(fps) : 500\r\nTotal Frame : 4\r\n")
            r = run("info", os.path.join(d, "shot_%04d.png"))
            self.assertEqual(r.returncode, 0, r.stderr)
            info = dict(line.split(None, 1) for line in r.stdout.splitlines())
            self.assertEqual(info["NumberOfFrames"], "4")  # the camera header's count
            self.assertEqual(info["FrameRate"], "500")
            self.assertEqual((info["FrameWidth"], info["FrameHeight"]), ("20", "10"))
            self.assertEqual(info["SourceType"], "4")
            damaged = os.path.join(d, "damaged.png")
            with open(os.path.join(d, "shot_0000.png"), "rb") as f:
                head = f.read(40)
            with open(damaged, "wb") as f:
                f.write(head)
            r = run("info", damaged)
            self.assertEqual(r.returncode, 1)
            self.assertIn("result -1", r.stderr)


class CliFrameTest(unittest.TestCase):
    def test_frames_in_modes_rectangles_and_sizes(self):
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                            "-frames:v", "3", os.path.join(d, "t_%03d.png")], check=True)
            pattern = os.path.join(d, "t_%03d.png")
            cases = [
                ([], (160, 120)),
                (["--mode", "VXAVIMODE_FIELDS|VXAVIMODE_ROTATE_90"], (120, 160)),
                (["--rect", "10,10,50,40", "--size", "100x100", "--interp", "1"], (100, 80)),
                (["--rect", "10,10,50,40", "--color", "VXAVI_CM_Y8"], (50, 40)),
            ]
            for options, (w, h) in cases:
                out = os.path.join(d, "out.png")
                r = run("frame", pattern, "2", *options, "-o", out)
                self.assertEqual(r.returncode, 0, (options, r.stderr))
                probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height",
                                        "-of", "csv=p=0", out], capture_output=True, text=True).stdout
                self.assertEqual(probe.strip(), "%d,%d" % (w, h), options)
            # The frame's own pixels: frame 2 of the test pattern, as ffmpeg made it.
            out = os.path.join(d, "same.png")
            self.assertEqual(run("frame", pattern, "2", "-o", out).returncode, 0)
            ours = subprocess.run(["ffmpeg", "-v", "error", "-i", out, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                                  capture_output=True, check=True).stdout
            theirs = subprocess.run(["ffmpeg", "-v", "error", "-i", os.path.join(d, "t_002.png"), "-f",
                                     "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout
            self.assertEqual(ours, theirs)
            r = run("frame", pattern, "2", "--rect", "1,2", "-o", out)
            self.assertEqual(r.returncode, 2)
            r = run("frame", os.path.join(d, "none.png"), "0", "-o", out)
            self.assertEqual(r.returncode, 1)
            self.assertIn("does not exist", r.stderr)
            # A frame outside the file is refused, not replaced by the last one.
            os.remove(out)
            for outside in ("4", "5000", "-1"):  # the files are numbered 1 ... 3
                r = run("frame", pattern, outside, "-o", out)
                self.assertEqual(r.returncode, 1, outside)
                self.assertIn("has frames 0 ... 3", r.stderr)
                self.assertFalse(os.path.exists(out))


class CliPlaylistTest(unittest.TestCase):
    def test_playlists_print_their_timeline_and_give_their_frames(self):
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            for name, frames in (("a.avi", 30), ("b.avi", 40)):
                subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25",
                                "-frames:v", str(frames), "-c:v", "ffv1", os.path.join(d, name)], check=True)
            listing = os.path.join(d, "list.asx")
            with open(listing, "w") as f:
                f.write('<asx version="3.0"><entry><ref href="a.avi"/></entry>\n'
                        '<ENTRY><REF HREF="b.avi"/><STARTTIME VALUE="00:00:00.40"/>'
                        '<DURATION VALUE="0:01"/></ENTRY>\n'
                        '<entry><ref href="missing.avi"/></entry>\n'
                        '<entry><ref href="C:\\clips\\a.avi"/></entry></asx>\n')
            r = run("playlist", listing)
            self.assertEqual(r.returncode, 0, r.stderr)
            rows = [line.split() for line in r.stdout.splitlines()[1:-1]]
            self.assertEqual([row[:4] for row in rows], [["0", "0", "30", "0"], ["1", "10", "35", "30"],
                                                         ["2", "0", "0", "55"], ["3", "0", "30", "55"]])
            # A Windows path names the file of that name beside the playlist.
            self.assertEqual(rows[3][4], os.path.join(d, "a.avi"))
            self.assertIn("cannot be opened", r.stdout.splitlines()[3])
            self.assertEqual(r.stdout.splitlines()[-1], "85 frames in 4 items")

            info = dict(line.split(None, 1) for line in run("info", listing).stdout.splitlines())
            self.assertEqual(info["NumberOfFrames"], "85")
            self.assertEqual(int(info["SourceType"]) & 16, 16)

            def pixels(path):
                return subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                                       "rgb24", "-"], capture_output=True, check=True).stdout
            # List frame 40 is frame 10 + (40 - 30) of b.avi.
            for source, frame, out in ((listing, "40", "list.png"), (os.path.join(d, "b.avi"), "20", "b.png")):
                r = run("frame", source, frame, "-o", os.path.join(d, out))
                self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(pixels(os.path.join(d, "list.png")), pixels(os.path.join(d, "b.png")))
            r = run("frame", listing, "85", "-o", os.path.join(d, "x.png"))
            self.assertEqual(r.returncode, 1)

            junk = os.path.join(d, "junk.wvx")
            with open(junk, "wb") as f:
                f.write(bytes(range(256)) * 4)
            r = run("playlist", junk)
            self.assertEqual(r.returncode, 1)
            self.assertIn("junk.wvx", r.stderr)


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of", "csv=p=0", path],
                         capture_output=True, text=True, timeout=60).stdout
    return out.strip()


def header_frames(path):
    """The frame count the file's header gives (what a reader that trusts it sees)."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=nb_frames", "-of", "csv=p=0", path],
                         capture_output=True, text=True, timeout=60).stdout
    return int(out.strip() or -1)


class CliWriteTest(unittest.TestCase):
    def test_write_images_and_append_a_video(self):
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            images = []
            for n in range(4):
                images.append(os.path.join(d, "img%d.png" % n))
                subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "color=c=0x%02x2040:s=64x48" % (n * 40), "-frames:v", "1", images[-1]], check=True)
            out = os.path.join(d, "out.avi")
            r = run("write", out, *images, "--codec", "mjpg", "--rate", "30000/1001")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(probe(out), "mjpeg,64,48,30000/1001,4")
            # Images of another size are resized to the one asked for.
            r = run("write", os.path.join(d, "small.avi"), *images, "--size", "32x24")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(probe(os.path.join(d, "small.avi")), "rawvideo,32,24,25/1,4")
            r = run("write", os.path.join(d, "x.avi"), images[0], "--codec", "NOPE")
            self.assertEqual(r.returncode, 1)
            self.assertIn("no compressor 'NOPE'", r.stderr)

            source = os.path.join(d, "source.avi")
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25",
                            "-frames:v", "40", "-c:v", "mjpeg", source], check=True)
            part = os.path.join(d, "part.avi")
            r = run("append", part, source, "--start", "10", "--count", "25", "--codec", "FFV1")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("25 frames written", r.stdout)
            self.assertEqual(probe(part), "ffv1,64,48,25/1,25")

    def test_signals_stop_an_append_and_keep_the_file(self):
        import signal
        import tempfile
        import time
        with tempfile.TemporaryDirectory() as d:
            source = os.path.join(d, "long.avi")
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25",
                            "-frames:v", "3000", "-c:v", "mjpeg", source], check=True)
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                out = os.path.join(d, "out%d.avi" % sig)
                p = subprocess.Popen([VXAVI, "append", out, source, "--codec", "MJPG"], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
                # Once frames are being written.
                deadline = time.time() + 30
                while time.time() < deadline and (not os.path.exists(out) or os.path.getsize(out) < 100000):
                    time.sleep(0.005)
                p.send_signal(sig)
                stdout, stderr = p.communicate(timeout=60)
                # Stopped: the status says by which signal, and the file is complete.
                self.assertEqual(p.returncode, 128 + sig, stderr)
                self.assertIn("(stopped)", stdout)
                written = int(stdout.split()[0])
                self.assertTrue(0 < written < 3000, stdout)
                self.assertEqual(probe(out), "mjpeg,640,360,25/1,%d" % written)
                # A finished file: its header counts the frames and it has an index.
                self.assertEqual(header_frames(out), written)

    def test_signals_stop_a_write_and_keep_the_file(self):
        import signal
        import tempfile
        import time
        with tempfile.TemporaryDirectory() as d:
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                            "-frames:v", "300", os.path.join(d, "img%03d.png")], check=True)
            images = sorted(os.path.join(d, f) for f in os.listdir(d) if f.endswith(".png"))
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                out = os.path.join(d, "out%d.avi" % sig)
                p = subprocess.Popen([VXAVI, "write", out, *images, "--codec", "FFV1"], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
                # Once frames are being written.
                deadline = time.time() + 30
                while time.time() < deadline and (not os.path.exists(out) or os.path.getsize(out) < 100000):
                    time.sleep(0.005)
                p.send_signal(sig)
                _, stderr = p.communicate(timeout=60)
                self.assertEqual(p.returncode, 128 + sig, stderr)
                self.assertIn("stopped after", stderr)
                written = header_frames(out)
                self.assertTrue(0 < written < 300, stderr)
                self.assertEqual(probe(out), "ffv1,320,240,25/1,%d" % written)

    def test_save_a_compressed_copy_and_stop_it(self):
        import signal
        import tempfile
        import time
        with tempfile.TemporaryDirectory() as d:
            source = os.path.join(d, "source.avi")
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                            "-frames:v", "30", "-c:v", "mjpeg", source], check=True)
            copy = os.path.join(d, "copy.avi")
            r = run("save", source, copy)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(probe(copy), "msvideo1,320,240,25/1,30")
            # Ctrl-C: the copy stops and leaves no file.
            long = os.path.join(d, "long.avi")
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                            "-frames:v", "3000", "-c:v", "mjpeg", long], check=True)
            stopped = os.path.join(d, "stopped.avi")
            p = subprocess.Popen([VXAVI, "save", long, stopped], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True)
            time.sleep(1.5)
            p.send_signal(signal.SIGINT)
            _, stderr = p.communicate(timeout=60)
            self.assertEqual(p.returncode, 1)
            self.assertIn("did not finish", stderr)
            self.assertFalse(os.path.exists(stopped))
            # Files that are not AVI files read by the AVI reader cannot be copied.
            r = run("save", os.path.join(d, "none.avi"), copy)
            self.assertEqual(r.returncode, 1)


def moving_avi(path, frames=40):
    """An MJPEG AVI of a moving pattern, 176 x 144: every frame differs from the others."""
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25",
                    "-frames:v", str(frames), "-c:v", "mjpeg", "-q:v", "3", path], check=True)


def decoded_frames(path):
    """The frames ffmpeg decodes from a file."""
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
                          "-of", "csv=p=0", path], capture_output=True, text=True, timeout=60).stdout
    return int(out.strip())


def zero_video_chunk(path, index):
    """Overwrites the data of the index-th video chunk ('00dc') of an AVI file's movi list with zeros."""
    import struct
    with open(path, "r+b") as f:
        data = f.read()
        at = data.find(b"movi")
        while data[at - 8:at - 4] != b"LIST":
            at = data.find(b"movi", at + 1)
        at += 4
        seen = 0
        while at + 8 <= len(data):
            fcc, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
            if fcc == b"00dc":
                if seen == index:
                    f.seek(at + 8)
                    f.write(bytes(size))
                    return
                seen += 1
            at += 8 + size + (size & 1)
    raise AssertionError("%s has no video chunk %d" % (path, index))


def named_frames(report):
    """Every frame a verify report names: missing, without a picture, or read wrong."""
    return sorted(set(report["missing"] + report["no_picture"] + [m["asked"] for m in report["mismatches"]]))


class CliVerifyTest(unittest.TestCase):
    def test_a_clean_file_passes_and_a_damaged_one_names_its_frame(self):
        import shutil
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            clean = os.path.join(d, "clean.avi")
            moving_avi(clean)
            r = run("verify", clean, "--json")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr, "")  # no progress bar off a terminal
            report = json.loads(r.stdout)
            self.assertTrue(report["ok"])
            self.assertEqual(report["frames"], decoded_frames(clean))
            self.assertEqual((report["width"], report["height"]), (176, 144))
            self.assertEqual(named_frames(report), [])
            # The first, the last ten backwards, 200 at random and steps back among them.
            self.assertGreaterEqual(report["random_checked"], 1 + 10 + 200)
            self.assertEqual(json.loads(run("verify", clean, "--random", "0", "--json").stdout)["random_checked"],
                             11)
            r = run("verify", clean)
            self.assertEqual(r.returncode, 0, r.stderr)
            lines = r.stdout.splitlines()
            self.assertEqual(lines[0], "%s: 40 frames of 176 x 144, read by source type %d"
                             % (clean, report["source_type"]))
            self.assertEqual(lines[1:3], ["missing frames:           none", "frames without a picture: none"])
            self.assertTrue(lines[-1].startswith("OK"), r.stdout)

            damaged = os.path.join(d, "damaged.avi")
            shutil.copy(clean, damaged)
            zero_video_chunk(damaged, 23)
            r = run("verify", damaged, "--json")
            self.assertEqual(r.returncode, 1, r.stderr)
            report = json.loads(r.stdout)
            self.assertFalse(report["ok"])
            self.assertEqual(named_frames(report), [23])
            r = run("verify", damaged)
            self.assertEqual(r.returncode, 1)
            self.assertIn("23", r.stdout)
            self.assertTrue(r.stdout.splitlines()[-1].startswith("FAILED"), r.stdout)
            # The damaged frame is no picture to save; the one before it is.
            picture = os.path.join(d, "frame.png")
            r = run("frame", damaged, "23", "-o", picture)
            self.assertEqual(r.returncode, 1)
            self.assertIn("frame 23 of", r.stderr)
            self.assertFalse(os.path.exists(picture))
            self.assertEqual(run("frame", damaged, "22", "-o", picture).returncode, 0)
            self.assertTrue(os.path.exists(picture))
            # Read by another reader, named as the type library names it: still that frame.
            r = run("verify", damaged, "--source-type", "VXAVI_SOURCE_VFW", "--json")
            self.assertEqual(r.returncode, 1, r.stderr)
            report = json.loads(r.stdout)
            self.assertEqual(report["source_type"], 1)
            self.assertEqual(named_frames(report), [23])

    def test_files_that_cannot_be_opened_and_wrong_arguments(self):
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            clean = os.path.join(d, "clean.avi")
            moving_avi(clean, frames=5)
            text = os.path.join(d, "notes.avi")
            with open(text, "w") as f:
                f.write("not a video\n" * 100)
            fifo = os.path.join(d, "pipe.avi")
            os.mkfifo(fifo)
            cases = [
                ((os.path.join(d, "none.avi"),), "does not exist"),
                ((text,), "cannot open"),
                ((d,), "it is a folder"),
                ((fifo,), "no regular file"),
                ((clean, "--source-type", "VXAVI_SOURCE_MPEG"), "that source type cannot open it"),
                ((), "give a file"),
                ((clean, clean), "give one file"),
                ((clean, "--frobnicate", "1"), "unknown option --frobnicate"),
                ((clean, "--help"), "unknown option --help"),
                ((clean, "--source-type", "99"), "no source type 99"),
                ((clean, "--seed", "4294967296"), "--seed takes"),
                ((clean, "--random"), "needs a value"),
                ((clean, "--random", "-1"), "0 or more"),
                ((clean, "--random", "many"), "not a number"),
                ((clean, "--seed", "-3"), "--seed takes"),
                ((clean, "--source-type", "VXAVI_SOURCE_NOWHERE"), "not a number or a known name"),
            ]
            for args, message in cases:
                r = run("verify", *args)
                self.assertEqual(r.returncode, 2, args)
                self.assertIn(message, r.stderr, args)
                self.assertEqual(r.stdout, "", args)
            # The JSON form answers a file it cannot open too.
            r = run("verify", text, "--json")
            self.assertEqual(r.returncode, 2)
            answer = json.loads(r.stdout)
            self.assertEqual((answer["ok"], answer["error"]), (False, "its format is not one the readers know"))
            # Seeds take the whole 32-bit range.
            self.assertEqual(run("verify", clean, "--seed", "4294967295", "--random", "3").returncode, 0)

    def test_progress_on_a_terminal(self):
        import pty
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            clean = os.path.join(d, "clean.avi")
            moving_avi(clean, frames=10)
            master, terminal = pty.openpty()
            p = subprocess.Popen([VXAVI, "verify", clean, "--random", "20"], stdout=subprocess.PIPE,
                                 stderr=terminal)
            os.close(terminal)
            shown = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal's other side closed with the program
                    break
                if not chunk:
                    break
                shown += chunk
            os.close(master)
            stdout, _ = p.communicate(timeout=60)
            self.assertEqual(p.returncode, 0, shown)
            # One line redrawn with \r, up to 100 %, and then ended.
            self.assertIn(b"\r[", shown)
            self.assertIn(b"100 %", shown)
            self.assertEqual(shown.count(b"\n"), 1, shown)
            self.assertIn(b"10 frames of 176 x 144", stdout)
