"""Where the client finds the control's libraries: the folder recorded when it
was installed, and a plain ImportError naming VXAVI_LIB_DIR when none holds them."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import vxavi
from vxavi import _com

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(vxavi.__file__)))


def run_python(code, folder, **env):
    """`code` run by this interpreter in `folder`, with no VXAVI_LIB_DIR unless given."""
    environment = {k: v for k, v in os.environ.items() if k not in ("VXAVI_LIB_DIR", "PYTHONPATH")}
    environment.update(env)
    return subprocess.run([sys.executable, "-c", code], cwd=folder, env=environment,
                          capture_output=True, text=True)


class LibrariesTest(unittest.TestCase):
    def setUp(self):
        d = tempfile.TemporaryDirectory()
        self.addCleanup(d.cleanup)
        self.folder = d.name

    def test_an_installed_client_finds_the_folder_recorded_at_install_time(self):
        # pip builds in the folder it is given: a copy, so the source tree stays clean.
        source = shutil.copytree(SOURCE, os.path.join(self.folder, "source"),
                                 ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
        site = os.path.join(self.folder, "site")
        install = subprocess.run(
            [sys.executable, "-m", "pip", "install", "--quiet", "--no-deps", "--no-build-isolation",
             "--no-index", "--target", site, source],
            env=dict(os.environ, VXAVI_LIB_DIR=_com.LIB_DIR), capture_output=True, text=True)
        if install.returncode != 0 and "No module named pip" in install.stderr:
            self.skipTest("pip is not installed")
        self.assertEqual(install.returncode, 0, install.stderr)
        self.assertTrue(os.path.exists(os.path.join(site, "vxavi", "py.typed")))
        used = run_python("import vxavi, vxavi._com as c; vxavi.Control(); print(c.LIB_DIR)",
                          self.folder, PYTHONPATH=site)
        self.assertEqual(used.returncode, 0, used.stderr)
        self.assertEqual(used.stdout.strip(), os.path.abspath(_com.LIB_DIR))

    def test_no_libraries_is_an_import_error_naming_the_variable(self):
        failed = run_python("import vxavi", self.folder, PYTHONPATH=SOURCE, VXAVI_LIB_DIR=self.folder)
        self.assertNotEqual(failed.returncode, 0)
        last = failed.stderr.strip().splitlines()[-1]
        self.assertTrue(last.startswith("ImportError"), last)
        self.assertIn("VXAVI_LIB_DIR", last)


if __name__ == "__main__":
    unittest.main()
