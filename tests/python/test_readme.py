"""The Python examples of README.md's "Python" section, run as they stand on
the file they name, made here; what each prints is what its comment says."""

import contextlib
import io
import os
import re
import subprocess
import tempfile
import unittest

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
SECTION = "## Python"
INDENT = "    "
# The file the examples read: 48 frames of 320 x 240 at 25 frames per second.
CLIP = ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "48", "-c:v", "ffv1"]
PRINTED = re.compile(r"print\(.*#\s*(.+)$")


def examples():
    """The indented blocks of the section, each as one piece of code."""
    with open(README) as f:
        text = f.read()
    start = text.index("\n" + SECTION + "\n")
    end = text.index("\n## ", start + 1)
    blocks, current = [], []
    for line in text[start:end].splitlines():
        if line.startswith(INDENT) or (current and not line.strip()):
            current.append(line[len(INDENT):])
        elif current:
            blocks.append("\n".join(current).strip() + "\n")
            current = []
    if current:
        blocks.append("\n".join(current).strip() + "\n")
    return blocks


class ReadmeTest(unittest.TestCase):
    def test_the_python_examples_run_and_print_what_they_say(self):
        try:
            import numpy as np
            from PIL import Image
        except ImportError as e:
            self.skipTest("the examples need %s" % e.name)
        import vxavi
        blocks = examples()
        self.assertGreaterEqual(len(blocks), 6)
        with tempfile.TemporaryDirectory() as d:
            subprocess.run(["ffmpeg", "-v", "error", "-y"] + CLIP + [os.path.join(d, "clip.avi")],
                           check=True)
            said, printed = [], io.StringIO()
            namespace = {}
            here = os.getcwd()
            os.chdir(d)
            try:
                for block in blocks:
                    said += [m.group(1).strip() for m in map(PRINTED.search, block.splitlines()) if m]
                    with contextlib.redirect_stdout(printed):
                        exec(compile(block, "README.md", "exec"), namespace)
            finally:
                os.chdir(here)
            self.assertEqual(printed.getvalue().splitlines(), said)
            # What they wrote: the frame and the sheet hold the file's pixels.
            with vxavi.open(os.path.join(d, "clip.avi")) as v:
                frame = np.asarray(Image.open(os.path.join(d, "frame10.png")))
                self.assertTrue(np.array_equal(frame, v[10]))
                sheet = np.asarray(Image.open(os.path.join(d, "sheet.png")))
                self.assertEqual(sheet.shape, (3 * 240, 4 * 320, 3))
                self.assertTrue(np.array_equal(sheet[:240, :320], v[0]))
                self.assertTrue(np.array_equal(sheet[-240:, -320:], v[-1]))


if __name__ == "__main__":
    unittest.main()
