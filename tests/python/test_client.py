"""The Python client drives the control through the exported ABI only."""

import ctypes
import json
import os
import subprocess
import unittest

import vxavi
from vxavi import _com


class ConstructorTest(unittest.TestCase):
    def test_control_and_property_page_classes_and_nothing_else(self):
        hr, factory = vxavi.constructor(vxavi.CLSID_VXAVI)
        self.assertEqual(hr, 0)
        self.assertTrue(factory)
        hr, pages = vxavi.constructor(vxavi.CLSID_PROPPAGE)
        self.assertEqual(hr, 0)
        page = ctypes.c_void_p()
        create = _com.vcall(pages.ptr, 3, _com.HRESULT, ctypes.c_void_p,
                            ctypes.POINTER(_com.GUID), ctypes.POINTER(ctypes.c_void_p))
        self.assertEqual(create(None, ctypes.byref(_com.IID_IPropertyPage), ctypes.byref(page)), 0)
        _com.Unknown(page.value).release()
        hr, none = vxavi.constructor(_com.GUID.parse("86ECE819-3FDE-11D1-AC39-0000E81C19AF"))
        self.assertEqual(hr & 0xFFFFFFFF, 0x80040111)  # CLASS_E_CLASSNOTAVAILABLE
        self.assertIsNone(none)


class MembersTest(unittest.TestCase):
    def setUp(self):
        self.c = vxavi.Control()

    def test_type_information_matches_the_member_table(self):
        # The control's run-time type information and the table the CLI prints are one.
        table = json.loads(subprocess.run([os.environ.get("VXAVI_BIN", "vxavi"), "members",
                                           "--json"], capture_output=True, text=True,
                                          check=True).stdout)

        def shape(m):
            return (m["id"], m["name"], [(p["name"], p["type"], p["vt"]) for p in m["params"]],
                    m["result_vt"], m["help"])
        self.assertEqual([shape(m) for m in vxavi.members.values()],
                         [shape(m) for m in table["members"]])
        self.assertEqual([shape(m) for m in vxavi.events.values()],
                         [shape(m) for m in table["events"]])
        self.assertEqual(vxavi.enumerations, {e["name"]: e["values"]
                                              for e in table["enumerations"]})
        kinds = {m["name"]: m["kind"] for m in vxavi.members.values()}
        self.assertEqual(kinds["FileInfo"], "read-only indexed property")
        self.assertEqual(kinds["AVISubFrame"], "property, read/write")
        self.assertEqual(kinds["NumberOfFrames"], "property, read-only")
        self.assertEqual(kinds["AVIOpenAs"], "method")

    def test_every_member_resolves_to_its_identifier(self):
        self.assertEqual(len(vxavi.members), 74)
        for name, member in vxavi.members.items():
            self.assertEqual(self.c.dispid(name), member["id"])
            self.assertEqual(self.c.dispid(member["name"].upper()), member["id"])

    def test_file_filter_is_the_same_for_every_locale(self):
        text = self.c.FileFilter(0)
        self.assertEqual(text, self.c.FileFilter(1031))
        entries = text.split("|")
        self.assertEqual(entries[-1], "")  # ends with a single bar
        self.assertNotIn("", entries[:-1])
        self.assertEqual(len(entries[1].split(";")), 51)
        self.assertEqual(entries[2:4], ["All files (*.*)", "*.*"])
        self.assertEqual(len(entries[:-1]) // 2, 25)

    def test_properties_and_out_parameters(self):
        self.assertEqual(self.c.SetDeinterlaceProperties(1, 2, 3, 4, 5), 0)
        self.assertEqual(self.c.GetDeinterlaceProperties(), (0, 1, 2, 3, 4, 5))
        # Only some out-parameters wanted: None leaves a null pointer.
        holders = [ctypes.c_int32(-7), ctypes.c_int32(-7)]
        refs = [vxavi._ByRef(_com.VT_I4 | _com.VT_BYREF, h) for h in holders]
        self.assertEqual(self.c.invoke("GetDeinterlaceProperties", _com.DISPATCH_METHOD,
                                       [refs[0], None, None, None, refs[1]]), 0)
        self.assertEqual([h.value for h in holders], [1, 5])
        self.c.DeinterlaceMode = vxavi.VXAVI_DI_WEAVE
        self.assertEqual(self.c.DeinterlaceMode, 2)
        self.c.AVIMergeCutDecompressBitDepth = 24
        self.assertEqual(self.c.AVIMergeCutDecompressBitDepth, 24)
        self.assertEqual(self.c.AVIClose(), 0)
        self.assertEqual(self.c.AVIMergeCutDecompressBitDepth, 0)

    def test_fixed_answers(self):
        self.assertEqual(self.c.AVIMerge("a", "b", "c", 0, 1, 2, 3, True), -1)
        self.assertEqual(self.c.AVICut("a", "b", 0, 1, False), -1)
        self.assertEqual(self.c.AVIMergeCutCancel(), -1)
        self.assertIsNone(self.c.CreateMixPicture(None, 1, "x", 0, 0.5, 0))
        self.assertIsNone(self.c.CreateBackgroundPicture(None, None, None, 0, 1.0))
        self.assertEqual(self.c.PictureSaveAsJPEG2000(None, "/tmp/x.jp2", 1.0, True, False), -1)

    def test_automation_errors(self):
        cases = [
            (lambda: self.c.FileFilter(), 0x8002000E),          # too few arguments
            (lambda: self.c.FileFilter(1, 2), 0x8002000E),      # too many
            (lambda: self.c.FileFilter("en"), 0x80020005),      # not a number
            (lambda: self.c.FileFilter(2 ** 40), 0x8002000A),   # does not fit
            (lambda: self.c.NoSuchThing, 0x80020006),
            (lambda: self.c.invoke(4242, 1), 0x80020003),
            (lambda: self.c.put("NumberOfFrames", 3), 0x80020003),
            (lambda: self.c.put("FileInfo", 3), 0x80020003),
        ]
        for call, code in cases:
            with self.assertRaises(vxavi.AutomationError) as cm:
                call()
            self.assertEqual(cm.exception.hresult & 0xFFFFFFFF, code, cm.exception)
        self.assertEqual(self.c.NumberOfFrames, 0)
        self.c.AVISubFrame = 2  # read/write: accepted

    def test_strings_with_embedded_nul_and_coercion(self):
        with self.assertRaises(vxavi.AutomationError):
            self.c.FileFilter("1\x002")
        self.assertEqual(self.c.FileFilter("7"), self.c.FileFilter(7.0))
        self.assertEqual(self.c.AVIOpen("", 0), -3)
        self.assertEqual(self.c.AVIOpen("/no/such/file\x00.avi", 0), -2)
        self.assertEqual(self.c.AVIOpen("/etc/hostname\x00.avi", 0), -2)


class PersistenceTest(unittest.TestCase):
    def test_back_color_survives_and_forced_rate_does_not(self):
        a = vxavi.Control()
        self.assertFalse(a.is_dirty)
        a.BackColor = 0x00FF00
        a.FrameRateForced = 12.5
        self.assertTrue(a.is_dirty)
        state = a.save_state()
        self.assertFalse(a.is_dirty)
        b = vxavi.Control()
        self.assertEqual(b.BackColor, 0xFFFFFF)
        b.load_state(state)
        self.assertEqual(b.BackColor, 0x00FF00)
        self.assertEqual(b.FrameRateForced, 0.0)
        with self.assertRaises(vxavi.AutomationError):
            b.load_state(state[:5])
        self.assertEqual(b.BackColor, 0x00FF00)
        b.BackColor = 0x80000005  # a system colour: the 32-bit pattern is kept
        self.assertEqual(b.BackColor & 0xFFFFFFFF, 0x80000005)


class EventsTest(unittest.TestCase):
    def test_sink_is_a_working_com_object(self):
        c = vxavi.Control()
        seen = []
        cookie = c.on("AVIChanged", lambda *args: seen.append(args))
        sink = c._connections[cookie]
        self.assertGreater(sink.refs, 0)  # the control holds the sink
        # Deliver an event the way the control does: Invoke on the sink's table.
        args = (vxavi.VARIANT * 8)()
        values = [100, 0, 5, 100, 0, 1, 0]  # reversed order, last argument first
        for i, v in enumerate(values):
            args[i].vt, args[i].lVal = _com.VT_I4, v
        args[7].vt, args[7].boolVal = _com.VT_BOOL, -1
        dp = vxavi.DISPPARAMS(args, None, 8, 0)
        invoke = _com.vcall(sink.address, 6, _com.HRESULT, ctypes.c_int32,
                            ctypes.POINTER(_com.GUID), ctypes.c_uint32, ctypes.c_uint16,
                            ctypes.POINTER(vxavi.DISPPARAMS), ctypes.c_void_p, ctypes.c_void_p,
                            ctypes.c_void_p)
        self.assertEqual(invoke(7, ctypes.byref(_com.IID_NULL), 0, 1, ctypes.byref(dp), None,
                                None, None), 0)
        self.assertEqual(seen, [(True, 0, 1, 0, 100, 5, 0, 100)])
        c.unadvise(cookie)
        self.assertEqual(sink.refs, 0)  # released by the control
        with self.assertRaises(vxavi.AutomationError):
            c.unadvise(cookie)

    def test_message_pump_returns_in_time(self):
        import time
        start = time.monotonic()
        vxavi.pump_messages(50)
        self.assertGreaterEqual(time.monotonic() - start, 0.045)


if __name__ == "__main__":
    unittest.main()


class PicturesTest(unittest.TestCase):
    def setUp(self):
        try:
            import numpy
        except ImportError:
            self.skipTest("numpy is not installed")
        self.np = numpy
        self.c = vxavi.Control()

    def test_numpy_round_trip_and_a_filter(self):
        np = self.np
        rgb = np.zeros((6, 9, 3), np.uint8)
        rgb[..., 0] = np.arange(9) * 20          # red grows to the right
        rgb[..., 1] = np.arange(6)[:, None] * 40  # green grows downwards
        rgb[0, 0] = [1, 2, 3]
        pic = vxavi.picture_from_numpy(rgb)
        self.assertEqual((pic.width, pic.height, pic.bits), (9, 6, 32))
        self.assertTrue((pic.to_numpy() == rgb).all())
        self.assertEqual(self.c.PictureGetWidth(pic), 9)
        # Gamma 100 maps 64 to 193, seen through numpy.
        flat = vxavi.picture_from_numpy(np.full((2, 2, 3), 64, np.uint8))
        out = self.c.PictureAdjust(flat, vxavi.VXAVI_AJ_GAMMA, 100).to_numpy()
        self.assertTrue((out == 193).all())
        grey = vxavi.picture_from_numpy(np.arange(16, dtype=np.uint8).reshape(4, 4))
        self.assertEqual(grey.bits, 8)
        self.assertEqual(grey.to_numpy().shape, (4, 4, 1))
        self.assertEqual(int(grey.to_numpy()[3, 2, 0]), 14)
        with self.assertRaises(ValueError):
            vxavi.picture_from_numpy(np.zeros((4, 4, 2), np.uint8))

    def test_deinterlace_fields_come_back_as_pictures(self):
        np = self.np
        frame = np.repeat(np.arange(4, dtype=np.uint8)[:, None, None] * 50, 3, axis=2).repeat(4, axis=1)
        result, first, second = self.c.PictureDeinterlace(vxavi.picture_from_numpy(frame),
                                                          vxavi.VXAVI_DI_SIMPLE)
        self.assertEqual(result, 0)
        self.assertEqual(list(first.to_numpy()[:, 0, 0]), [50, 50, 150, 150])
        self.assertEqual(list(second.to_numpy()[:, 0, 0]), [0, 0, 100, 100])


def write_bmp(path, number, width=4, height=3):
    """A 24-bit BMP whose every pixel encodes its number (blue 7, green high, red low)."""
    import struct
    stride = (width * 3 + 3) & ~3
    row = bytes([7, number >> 8 & 255, number & 255]) * width + bytes(stride - width * 3)
    pixels = row * height
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


class OpeningTest(unittest.TestCase):
    def test_sequence_opens_shares_and_closes(self):
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            for n in range(2, 30):
                write_bmp(os.path.join(d, "take_%03d.bmp" % n), n)
            pattern = os.path.join(d, "take_%03d.bmp")
            a, b = vxavi.Control(), vxavi.Control()
            seen = []
            a.on("AVIChanged", lambda *args: seen.append(args))
            self.assertEqual(a.AVIOpen(pattern, 0), 0)
            self.assertEqual(seen, [(True, 0, 1, 0, 30, 0, 0, 30)])
            self.assertEqual((a.NumberOfFrames, a.FrameRate, a.FrameWidth, a.FrameHeight),
                             (30, 25.0, 4, 3))
            self.assertEqual((a.SourceType, a.AVIFrame, a.Filename), (4, 2, pattern))
            self.assertEqual(a.FileInfo(-1), "4 x 3")
            self.assertEqual(a.AVIOpen(pattern, 0), 0)
            self.assertEqual(len(seen), 1)  # already open as asked: no event
            self.assertEqual(b.AVIOpen(pattern, 1), 0)
            self.assertEqual((b.NumberOfFrames, b.FrameRate), (60, 50.0))
            self.assertEqual(a.AVIClose(), 0)
            self.assertFalse(a.IsOpen)
            self.assertTrue(b.IsOpen)
            self.assertEqual(a.FileInfo(-1), "0 x 0")
            self.assertEqual(a.AVIOpen(os.path.join(d, "missing.bmp"), 0), -2)
            self.assertEqual(a.AVIOpen("", 0), -3)


def open_bmp_sequence(test, folder, numbers, width, height):
    """A control with the sequence f_0.bmp, f_1.bmp, ... open in `folder`: frame n of
    write_bmp's pattern for numbers[n], `width` x `height`."""
    for n, number in enumerate(numbers):
        write_bmp(os.path.join(folder, "f_%d.bmp" % n), number, width=width, height=height)
    c = vxavi.Control()
    test.assertEqual(c.AVIOpen(os.path.join(folder, "f_%d.bmp"), 0), 0)
    return c


class FramesTest(unittest.TestCase):
    def test_frames_come_back_as_numpy_arrays(self):
        import tempfile
        import numpy as np
        with tempfile.TemporaryDirectory() as d:
            c = open_bmp_sequence(self, d, range(4), width=6, height=4)
            frame = c.frame(2)
            self.assertEqual(frame.shape[:2], (4, 6))
            self.assertTrue(np.all(frame[:, :, 0] == 2))  # red: the frame's number (low byte)
            self.assertTrue(np.all(frame[:, :, 2] == 7))  # blue
            # Each array is the caller's own: the next frame (read into the same
            # picture behind them) leaves it as it was.
            following = c.frame(1)
            self.assertTrue(np.all(following[:, :, 0] == 1))
            self.assertTrue(np.all(frame[:, :, 0] == 2))
            part = c.frame(3, rect=(1, 1, 4, 2))
            self.assertEqual(part.shape[:2], (2, 4))
            self.assertTrue(np.all(part[:, :, 0] == 3))
            # In fields mode a frame gives two mode frames; turned, width and height swap.
            self.assertEqual(c.AVIOpen(os.path.join(d, "f_%d.bmp"), 1 | 256), 0)
            self.assertEqual(c.NumberOfFrames, 8)
            self.assertEqual(c.frame(5).shape[:2], (6, 4))
            # Outside the file: the client says so instead of the control's clamping.
            for outside in (8, 100, -1):
                with self.assertRaises(IndexError):
                    c.frame(outside)
            c.AVIClose()
            self.assertIsNone(c.frame(0))

    def test_channel_orders_and_the_frame_iterator(self):
        import tempfile
        import numpy as np
        with tempfile.TemporaryDirectory() as d:
            # 13 pixels across: the fast row copies have a rest to do.
            c = open_bmp_sequence(self, d, range(300, 305), width=13, height=3)
            red, green, blue = 300 & 255, 300 >> 8, 7
            expected = {"RGB": [red, green, blue], "BGR": [blue, green, red],
                        "BGRA": [blue, green, red, 0], "RGBA": [red, green, blue, 0],
                        "L": [(red * 54 + green * 183 + blue * 19) >> 8]}
            for order, pixel in expected.items():
                a = c.frame(0, order=order)
                self.assertEqual(a.shape, (3, 13, len(pixel)), order)
                self.assertTrue(np.all(a == np.array(pixel, dtype=np.uint8)), order)
            with self.assertRaises(ValueError):
                c.frame(0, order="GRB")
            # Every second frame from 1, in one reused picture; each keeps its own pixels.
            got = list(c.frames(1, step=2, order="BGR"))
            self.assertEqual(len(got), 2)
            self.assertEqual([int(a[0, 0, 2]) for a in got], [(301) & 255, (303) & 255])
            self.assertEqual([a.shape for a in c.frames(3)], [(3, 13, 3)] * 2)
            # Into the caller's array: a plain one, then the left part of wider rows.
            plain = np.zeros((3, 13, 3), dtype=np.uint8)
            self.assertIs(c.frame(2, order="BGR", out=plain), plain)
            self.assertTrue(np.all(plain == np.array([7, 302 >> 8, 302 & 255], dtype=np.uint8)))
            wide = np.full((3, 20, 4), 9, dtype=np.uint8)
            view = wide[:, :13]
            self.assertIs(c.frame(4, order="RGBA", out=view), view)
            self.assertTrue(np.all(view == np.array([304 & 255, 304 >> 8, 7, 0], dtype=np.uint8)))
            self.assertTrue(np.all(wide[:, 13:] == 9))
            self.assertTrue(all(a is plain for a in c.frames(0, 2, out=plain)))
            for bad in (np.zeros((3, 13, 4), np.uint8), np.zeros((3, 13, 3), np.uint16),
                        np.zeros((3, 26, 3), np.uint8)[:, ::2], np.zeros((3, 13, 3), np.uint8)[::-1]):
                with self.assertRaises(ValueError):
                    c.frame(0, out=bad)
            # A file of another size: the arrays follow the frame's size.
            write_bmp(os.path.join(d, "small.bmp"), 9, width=6, height=4)
            self.assertEqual(c.AVIOpen(os.path.join(d, "small.bmp"), 0), 0)
            self.assertEqual(c.frame(0).shape, (4, 6, 3))
            self.assertEqual(c.frame(0, order="L").shape, (4, 6, 1))

    def test_frame_arrays_let_go_are_filled_again_and_held_ones_never(self):
        import tempfile
        import weakref
        import numpy as np
        with tempfile.TemporaryDirectory() as d:
            c = open_bmp_sequence(self, d, range(6), width=5, height=3)
            # Held whole, as a view, or through a memoryview: each keeps its pixels.
            held = c.frame(0)
            part = c.frame(1)[1:, ::2]
            memory = memoryview(c.frame(2))
            for n in range(3, 6):
                self.assertEqual(int(c.frame(n)[0, 0, 0]), n)
            self.assertTrue(np.all(held[:, :, 0] == 0))
            self.assertTrue(np.all(part[:, :, 0] == 1))
            self.assertTrue(np.all(np.asarray(memory)[:, :, 0] == 2))
            # An array let go is filled again rather than made anew.
            first = c.frame(3)
            owner = weakref.ref(first.base)  # (a reference of its own would hold it)
            del first
            again = c.frame(4)
            self.assertIs(again.base, owner())
            self.assertTrue(np.all(again[:, :, 0] == 4))


class VerifyTest(unittest.TestCase):
    def test_a_clean_file_passes_and_a_damaged_one_names_its_frame(self):
        import shutil
        import struct
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            clean = os.path.join(d, "clean.avi")
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25",
                            "-frames:v", "40", "-c:v", "mjpeg", "-q:v", "3", clean], check=True)
            decoded = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                      "stream=nb_read_frames", "-of", "csv=p=0", clean],
                                     capture_output=True, text=True, check=True).stdout
            report = vxavi.verify(clean, seed=5)
            self.assertTrue(report["ok"], report)
            self.assertEqual(report["frames"], int(decoded))
            self.assertEqual((report["missing"], report["no_picture"], report["mismatches"]), ([], [], []))
            # The same frames read out of order as the command line's, for the same seed.
            cli = json.loads(subprocess.run([os.environ.get("VXAVI_BIN", "vxavi"), "verify", clean, "--seed",
                                             "5", "--json"], capture_output=True, text=True).stdout)
            for fields in (report, cli):
                del fields["seconds"]
            self.assertEqual(report, cli)

            # Frame 17's JPEG data zeroed: the 18th '00dc' chunk of the movi list.
            damaged = os.path.join(d, "damaged.avi")
            shutil.copy(clean, damaged)
            with open(damaged, "r+b") as f:
                data = f.read()
                at, seen = data.find(b"LIST"), 0
                at = data.find(b"movi", at) + 4
                while seen <= 17:
                    fcc, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
                    if fcc == b"00dc":
                        if seen == 17:
                            f.seek(at + 8)
                            f.write(bytes(size))
                        seen += 1
                    at += 8 + size + (size & 1)
            report = vxavi.verify(damaged, random=50)
            self.assertFalse(report["ok"])
            named = set(report["missing"] + report["no_picture"] + [m["asked"] for m in report["mismatches"]])
            self.assertEqual(named, {17})
            with self.assertRaises(FileNotFoundError):
                vxavi.verify(os.path.join(d, "none.avi"))
            with self.assertRaises(ValueError):
                vxavi.verify(damaged, source_type=99)
