"""Builds the package as pyproject.toml describes it, and records where the
control's libraries are at install time (vxavi/_libdir.py), so that the
installed client finds them with no environment variable: VXAVI_LIB_DIR when
it is set while installing, else pkg-config's answer for vxavi."""

import os
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py

LIBRARY = "libdorvo.so"
RECORD = os.path.join("vxavi", "_libdir.py")
PKG_CONFIG_SECONDS = 10


def library_folder():
    """The folder of the libraries as this installation sees it, or None."""
    folder = os.environ.get("VXAVI_LIB_DIR")
    if not folder:
        try:
            out = subprocess.run(["pkg-config", "--variable=libdir", "vxavi"], capture_output=True,
                                 text=True, timeout=PKG_CONFIG_SECONDS)
            folder = out.stdout.strip() if out.returncode == 0 else None
        except (OSError, subprocess.SubprocessError):
            folder = None
    if folder and os.path.exists(os.path.join(folder, LIBRARY)):
        return os.path.abspath(folder)
    return None


class BuildRecordingLibraries(build_py):
    def run(self):
        super().run()
        folder = library_folder()
        with open(os.path.join(self.build_lib, RECORD), "w") as f:
            f.write('"""Written at install time: the folder of the control\'s libraries."""\n\n'
                    "LIB_DIR = %r\n" % folder)


setup(cmdclass={"build_py": BuildRecordingLibraries})
