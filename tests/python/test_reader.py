"""vxavi.open's readers, vxavi.VideoWriter and the conveniences of members,
on small files made here: by the project's own writer (frames of a known
random pattern, coded losslessly) or by the ffmpeg program."""

import inspect
import os
import pathlib
import pickle
import shutil
import struct
import subprocess
import tempfile
import threading
import unittest
from fractions import Fraction

import vxavi
from vxavi import reader as reader_module

try:
    import numpy as np
except ImportError:  # the tests below need it; the module still loads without
    np = None

FRAMES = 12
WIDTH, HEIGHT = 40, 24
NTSC = Fraction(30000, 1001)
SEED = 35


def pattern(count=FRAMES, width=WIDTH, height=HEIGHT, channels=3, seed=SEED):
    """Frames of random pixels: no two frames (nor rows) alike, so a wrong
    frame or a shifted row shows."""
    shape = (count, height, width) + ((channels,) if channels else ())
    return np.random.default_rng(seed).integers(0, 256, shape, dtype=np.uint8)


def write_file(path, frames, **options):
    with vxavi.VideoWriter(path, **options) as w:
        for f in frames:
            w.write(f)
    return path


def damaged_mjpeg(folder, frames=20, broken=17):
    """An MJPEG AVI made by ffmpeg whose frame `broken` has its data zeroed."""
    path = os.path.join(folder, "damaged.avi")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25",
                    "-frames:v", str(frames), "-c:v", "mjpeg", "-q:v", "3", path], check=True)
    with open(path, "r+b") as f:
        data = f.read()
        at, seen = data.find(b"movi", data.find(b"LIST")) + 4, 0
        while seen <= broken:
            fcc, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
            if fcc == b"00dc":
                if seen == broken:
                    f.seek(at + 8)
                    f.write(bytes(size))
                seen += 1
            at += 8 + size + (size & 1)
    return path


@unittest.skipIf(np is None, "numpy is not installed")
class ReaderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        cls.frames = pattern()
        cls.path = write_file(os.path.join(cls.folder, "pattern.avi"), cls.frames, fps=NTSC)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def setUp(self):
        self.v = vxavi.open(self.path)
        self.addCleanup(self.v.close)

    def test_what_the_file_is(self):
        v = self.v
        self.assertEqual(len(v), FRAMES)
        self.assertEqual(v.fps, NTSC)
        self.assertIsInstance(v.fps, Fraction)
        self.assertEqual(v.shape, (FRAMES, HEIGHT, WIDTH, 3))
        self.assertEqual(v.frame_size, (WIDTH, HEIGHT))
        with vxavi.Control() as c:
            c.AVIOpen(self.path, 0)
            self.assertEqual(v.source_type, c.SourceType)

    def test_each_frame_is_exact_from_either_end(self):
        with vxavi.Control() as c:
            self.assertEqual(c.AVIOpen(self.path, 0), 0)
            for i in range(-FRAMES, FRAMES):
                got = self.v[i]
                self.assertEqual(got.shape, (HEIGHT, WIDTH, 3))
                self.assertTrue(np.array_equal(got, self.frames[i]), i)
                self.assertTrue(np.array_equal(got, c.frame(i % FRAMES)), i)
        self.assertTrue(np.array_equal(self.v[np.int64(3)], self.frames[3]))

    def test_indexes_that_name_no_frame(self):
        for index, error in [(FRAMES, IndexError), (-FRAMES - 1, IndexError), (2 ** 40, IndexError),
                             (1.0, TypeError), ("1", TypeError)]:
            with self.assertRaises(error, msg=repr(index)):
                self.v[index]

    def test_slices_read_nothing_until_asked(self):
        v = self.v
        for key in [slice(2, 9, 3), slice(None, None, -1), slice(-3, None), slice(5, 2),
                    slice(None, None, 4)]:
            v[2]
            part = v[key]
            self.assertEqual(v.control.AVIFrame, 2, key)  # no frame read yet
            expected = self.frames[key]
            self.assertEqual(len(part), len(expected), key)
            self.assertEqual(part.frames, range(FRAMES)[key])
            for k in range(len(part)):
                self.assertTrue(np.array_equal(part[k], expected[k]), key)
            self.assertTrue(np.array_equal(part.to_numpy().reshape(expected.shape), expected), key)
        inner = v[1:11][2::3][-1]
        self.assertTrue(np.array_equal(inner, self.frames[1:11][2::3][-1]))
        with self.assertRaises(IndexError):
            v[0:3][3]

    def test_a_batch_reads_each_frame_once_in_ascending_order(self):
        v = self.v
        asked = [7, 2, 7, -1, 0, 2]
        read = []
        original = v._read
        v._read = lambda n, out, batch=False: (read.append(n), original(n, out, batch))[1]
        batch = v.get_batch(asked)
        self.assertEqual(read, [0, 2, 7, FRAMES - 1])
        self.assertTrue(np.array_equal(batch, self.frames[asked]))
        # Into the caller's array, which comes back filled.
        out = np.zeros((3, HEIGHT, WIDTH, 3), np.uint8)
        self.assertIs(v.get_batch(np.array([5, 1, 9]), out=out), out)
        self.assertTrue(np.array_equal(out, self.frames[[5, 1, 9]]))
        self.assertEqual(v.get_batch([]).shape, (0, HEIGHT, WIDTH, 3))
        # A frame outside the file: refused before anything is read.
        read.clear()
        with self.assertRaises(IndexError):
            v.get_batch([1, FRAMES])
        self.assertEqual(read, [])
        for bad in [np.zeros((2, HEIGHT, WIDTH, 3), np.uint8), np.zeros((3, HEIGHT, WIDTH, 3), np.uint16),
                    np.zeros((3, HEIGHT, WIDTH, 4), np.uint8),
                    np.broadcast_to(np.zeros((HEIGHT, WIDTH, 3), np.uint8), (3, HEIGHT, WIDTH, 3))]:
            with self.assertRaises(ValueError):
                v.get_batch([5, 1, 9], out=bad)

    def test_iteration_fills_one_array_unless_asked_for_copies(self):
        v = self.v
        seen = [(f, f.copy()) for f in v]
        self.assertEqual(len(seen), FRAMES)
        self.assertTrue(all(f is seen[0][0] for f, _ in seen))
        self.assertTrue(np.array_equal(np.stack([c for _, c in seen]), self.frames))
        copies = list(v.iter(copy=True))
        self.assertEqual(len({id(f) for f in copies}), FRAMES)
        self.assertTrue(np.array_equal(np.stack(copies), self.frames))
        self.assertTrue(np.array_equal(np.stack(list(v[1:8:3].iter(copy=True))), self.frames[1:8:3]))
        self.assertTrue(np.array_equal(np.stack([f.copy() for f in v.iter(2, 9, 3)]), self.frames[2:9:3]))

    def test_channel_orders_grey_and_parts(self):
        rect = (3, 5, 17, 9)  # x, y, width, height
        x, y, w, h = rect
        with vxavi.open(self.path, order="BGR", rect=rect) as part:
            self.assertEqual(part.shape, (FRAMES, h, w, 3))
            self.assertTrue(np.array_equal(part[4], self.frames[4, y:y + h, x:x + w, ::-1]))
            self.assertTrue(np.array_equal(part.get_batch([6, 4]),
                                           self.frames[[6, 4], y:y + h, x:x + w, ::-1]))
        grey = pattern(count=4, channels=0)
        path = write_file(os.path.join(self.folder, "grey.avi"), grey)
        for options, expected in [({}, grey), ({"rect": rect}, grey[:, y:y + h, x:x + w])]:
            with vxavi.open(path, order="L", **options) as g:
                self.assertEqual(g.shape, expected.shape, options)
                self.assertEqual(g[1].shape, expected.shape[1:], options)
                self.assertTrue(np.array_equal(g[1], expected[1]), options)
                self.assertTrue(np.array_equal(g.get_batch([3, 0, 3]), expected[[3, 0, 3]]), options)
                self.assertTrue(np.array_equal(np.stack([f.copy() for f in g]), expected), options)

    def test_a_reader_belongs_to_its_thread(self):
        errors = []

        def elsewhere():
            for use in (lambda: self.v[0], lambda: self.v.get_batch([0]), lambda: next(iter(self.v)),
                        lambda: self.v.is_missing(0)):
                try:
                    use()
                except RuntimeError as e:
                    errors.append(str(e))
            with vxavi.open(self.path) as own:  # a reader of its own works there
                errors.append(np.array_equal(own[5], self.frames[5]))

        t = threading.Thread(target=elsewhere)
        t.start()
        t.join()
        self.assertEqual(len(errors), 5)
        self.assertTrue(all("one reader per thread" in e for e in errors[:4]), errors)
        self.assertIs(errors[4], True)
        self.assertTrue(np.array_equal(self.v[0], self.frames[0]))

    def test_pickling_opens_the_file_again(self):
        with vxavi.open(self.path, order="BGR", rect=(1, 2, 8, 6), missing="none") as v:
            again = pickle.loads(pickle.dumps(v))
            self.addCleanup(again.close)
            self.assertIsNot(again.control, v.control)
            self.assertEqual((again.path, again.order, again.shape, again.fps),
                             (v.path, v.order, v.shape, v.fps))
            self.assertTrue(np.array_equal(again[3], v[3]))
            self.assertTrue(np.array_equal(again[3], self.frames[3, 2:8, 1:9, ::-1]))

    def test_closed_and_refused(self):
        v = vxavi.open(pathlib.Path(self.path))
        v.close()
        v.close()
        for use in (lambda: v[0], lambda: v.get_batch([0]), lambda: list(v), lambda: v.control):
            with self.assertRaises(ValueError):
                use()
        with self.assertRaises(FileNotFoundError):
            vxavi.open(os.path.join(self.folder, "none.avi"))
        text = os.path.join(self.folder, "text.avi")
        with open(text, "w") as f:
            f.write("not a video")
        with self.assertRaises(OSError) as cm:
            vxavi.open(text)
        self.assertIn("its format is not one the readers know", str(cm.exception))
        for options in [{"order": "GRB"}, {"missing": "skip"}, {"rect": (0, 0, 4)}]:
            with self.assertRaises(ValueError, msg=options):
                vxavi.open(self.path, **options)


@unittest.skipIf(np is None, "numpy is not installed")
class MissingFramesTest(unittest.TestCase):
    BROKEN = 17

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        cls.path = damaged_mjpeg(cls.folder, broken=cls.BROKEN)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_a_missing_frame_is_never_another_frames_picture(self):
        # The DirectShow reader shows the frame before and reports the frame
        # missing; the VfW reader gives no picture at all. Either way: refused.
        for source_type in (vxavi.VXAVI_SOURCE_DIRECTSHOW, vxavi.VXAVI_SOURCE_VFW):
            with vxavi.open(self.path, source_type=source_type) as v:
                self.assertEqual(v.source_type, source_type)
                with self.assertRaises(vxavi.MissingFrameError) as cm:
                    v[self.BROKEN]
                self.assertEqual(cm.exception.frame, self.BROKEN)
                self.assertEqual(v[self.BROKEN - 1].shape, (48, 64, 3))
                with self.assertRaises(vxavi.MissingFrameError):
                    v.get_batch([0, self.BROKEN])
                with self.assertRaises(vxavi.MissingFrameError):
                    list(v)
            with vxavi.open(self.path, source_type=source_type, missing="none") as v:
                self.assertIsNone(v[self.BROKEN])
                self.assertEqual([n for n, f in enumerate(v) if f is None], [self.BROKEN])
                with self.assertRaises(vxavi.MissingFrameError):
                    v.get_batch([self.BROKEN])

    def test_is_missing_asks_the_control(self):
        with vxavi.open(self.path, source_type=vxavi.VXAVI_SOURCE_DIRECTSHOW) as v:
            self.assertTrue(v.is_missing(self.BROKEN))
            self.assertTrue(v.is_missing(self.BROKEN - len(v)))
            self.assertFalse(v.is_missing(self.BROKEN + 1))
            with self.assertRaises(IndexError):
                v.is_missing(len(v))


class FrameRateTest(unittest.TestCase):
    def test_rates_come_back_as_the_fractions_written(self):
        if np is None:
            self.skipTest("numpy is not installed")
        frame = pattern(count=1, width=8, height=8)
        with tempfile.TemporaryDirectory() as d:
            for rate in [NTSC, Fraction(24000, 1001), Fraction(60000, 1001), Fraction(25),
                         Fraction(25, 2), Fraction(50)]:
                path = write_file(os.path.join(d, "rate.avi"), frame, fps=rate)
                with vxavi.open(path) as v:
                    self.assertEqual(v.fps, rate)

    def test_single_precision_rates_to_fractions(self):
        def single(x):
            return struct.unpack("f", struct.pack("f", x))[0]
        cases = [(single(30000 / 1001), NTSC), (single(1e7 / 333667), NTSC),
                 (single(1e7 / 417083), Fraction(24000, 1001)), (single(25.0), Fraction(25)),
                 (single(12.5), Fraction(25, 2)), (single(15 / 7), Fraction(15, 7)), (0.0, Fraction(0))]
        for rate, expected in cases:
            self.assertEqual(reader_module._fraction_of_rate(rate), expected, rate)
        # Any other rate stays as near the number it is as its 100-ns frame duration tells.
        for odd in (single(29.123456), single(7.654321)):
            duration = 1e7 / odd
            self.assertAlmostEqual(float(reader_module._fraction_of_rate(odd)), odd,
                                   delta=odd / duration, msg=odd)


@unittest.skipIf(np is None, "numpy is not installed")
class VideoWriterTest(unittest.TestCase):
    def setUp(self):
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        self.folder = d.name

    def test_lossless_codecs_keep_every_pixel(self):
        colour, grey = pattern(count=3), pattern(count=3, channels=0)
        for codec in ("FFV1", "ffv1", "DIB "):
            for frames, order in ((colour, "RGB"), (grey, "L")):
                path = os.path.join(self.folder, "%s-%s.avi" % (codec.strip(), order))
                with vxavi.VideoWriter(pathlib.Path(path), fps=Fraction(25), codec=codec) as w:
                    for f in frames:
                        w.write(f)
                    self.assertEqual((w.frames, w.size), (3, (WIDTH, HEIGHT)))
                with vxavi.open(path, order=order) as v:
                    self.assertTrue(np.array_equal(v.get_batch(range(3)), frames), (codec, order))
        self.assertEqual(vxavi.writer.DEFAULT_CODEC, "FFV1")
        self.assertIn("FFV1", vxavi.writer_codecs())

    def test_what_the_writer_refuses(self):
        path = os.path.join(self.folder, "out.avi")
        with self.assertRaises(ValueError) as cm:
            vxavi.VideoWriter(path, codec="NOPE")
        self.assertIn("FFV1", str(cm.exception))  # the codecs it has are named
        for fps in (0, -1):
            with self.assertRaises(ValueError):
                vxavi.VideoWriter(path, fps=fps)
        with self.assertRaises(OSError) as cm:
            vxavi.VideoWriter(os.path.join(self.folder, "no", "such", "x.avi"), size=(8, 8))
        self.assertIn("x.avi cannot be created", str(cm.exception))
        frames = pattern(count=1)
        with vxavi.VideoWriter(path, size=(WIDTH, HEIGHT)) as w:
            w.write(frames[0])
            # Another size, depth or channel count, or grey after colour.
            for bad in (frames[0, :10], frames[0].astype(np.uint16), frames[0, :, :, :2],
                        frames[0, :, :, 0]):
                with self.assertRaises(ValueError, msg=bad.shape):
                    w.write(bad)
            self.assertEqual(w.frames, 1)
        with self.assertRaises(ValueError):
            w.write(frames[0])
        with self.assertRaises(TypeError):
            pickle.dumps(vxavi.VideoWriter(os.path.join(self.folder, "p.avi")))


class MembersConvenienceTest(unittest.TestCase):
    def setUp(self):
        self.c = vxavi.Control()
        self.addCleanup(self.c.close)

    def test_numpy_integers_and_paths_pass(self):
        if np is None:
            self.skipTest("numpy is not installed")
        text = self.c.FileFilter(0)
        for value in (np.int64(0), np.int32(0), np.uint8(0)):
            self.assertEqual(self.c.FileFilter(value), text, type(value))
        self.c.AVISubFrame = np.int16(2)
        self.assertEqual(self.c.AVIOpen(pathlib.Path("/no/such/file.avi"), np.int64(0)), -2)
        with tempfile.TemporaryDirectory() as d:
            path = write_file(os.path.join(d, "p.avi"), pattern(count=2, width=8, height=8))
            self.assertEqual(self.c.AVIOpen(pathlib.Path(path), np.int64(0)), 0)
            self.assertEqual(self.c.Filename, path)
            self.assertEqual(self.c.AVIClose(), 0)

    def test_keywords_take_the_type_informations_names(self):
        c = self.c
        self.assertEqual(c.SetDeinterlaceProperties(1, 2, 3, nWeaveSimilarityThreshold=5,
                                                    nWeaveTemporalTolerance=4), 0)
        self.assertEqual(c.GetDeinterlaceProperties(), (0, 1, 2, 3, 4, 5))
        self.assertEqual(c.AVIOpen(nAVIMode=0, bsFilename="/no/such/file.avi"), -2)
        self.assertEqual(c.FileFilter(nLCID=0), c.FileFilter(0))
        for call, words in [(lambda: c.AVIOpen(filename="x"), "bsFilename"),
                            (lambda: c.AVIOpen("x", bsFilename="y"), "several"),
                            (lambda: c.AVIOpen(nAVIMode=0), "bsFilename")]:
            with self.assertRaises(TypeError) as cm:
                call()
            self.assertIn(words, str(cm.exception))

    def test_members_have_signatures_texts_and_are_listed(self):
        c = self.c
        signature = inspect.signature(c.AVIOpen)
        self.assertEqual(list(signature.parameters), ["bsFilename", "nAVIMode"])
        self.assertEqual([p.annotation for p in signature.parameters.values()], [str, int])
        self.assertIs(signature.return_annotation, int)
        self.assertIn("open video or single bitmap file", c.AVIOpen.__doc__.lower())
        self.assertEqual(list(inspect.signature(c.GetDeinterlaceProperties).parameters), [])
        self.assertIn("nBobEdgeDetect", c.GetDeinterlaceProperties.__doc__)
        listed = dir(c)
        for member in vxavi.members.values():
            self.assertIn(member["name"], listed)
            self.assertIn(member["name"], vxavi._member_doc(member))
            if not member["kind"].startswith(("property", "stock")):
                ins = [p["name"] for p in member["params"] if not p["vt"] & vxavi._com.VT_BYREF]
                self.assertEqual(list(inspect.signature(getattr(c, member["name"])).parameters), ins)

    def test_an_unknown_name_is_an_attribute_error_with_the_nearest_names(self):
        with self.assertRaises(AttributeError) as cm:
            self.c.AVIOpn
        self.assertIn("AVIOpen", str(cm.exception))
        self.assertEqual(cm.exception.hresult & 0xFFFFFFFF, 0x80020006)
        self.assertFalse(hasattr(self.c, "NoSuchThing"))
        self.assertIsNone(getattr(self.c, "NoSuchThing", None))

    def test_pickling_and_a_bare_object_are_refused_plainly(self):
        with self.assertRaises(TypeError):
            pickle.dumps(self.c)
        bare = vxavi.Control.__new__(vxavi.Control)  # as unpickling would make it
        self.assertFalse(hasattr(bare, "__setstate__"))
        with self.assertRaises(AttributeError):
            bare._dispatch

    def test_a_closed_control_says_so(self):
        c = vxavi.Control()
        c.close()
        c.close()
        for use in (lambda: c.NumberOfFrames, lambda: c.FileFilter(0), lambda: c.frame(0),
                    lambda: c.save_state(), lambda: c.on("AVIChanged", print)):
            with self.assertRaises(ValueError) as cm:
                use()
            self.assertIn("closed", str(cm.exception))


if __name__ == "__main__":
    unittest.main()
