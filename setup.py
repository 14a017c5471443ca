"""pip's route to the extension module: the project's own CMake build of the
_Quorlith target, in Release, for the interpreter that runs pip.

    pip install --no-index --no-build-isolation .

Everything that setuptools and CMake write goes under build/pip/, so that a
pip install leaves the source tree as it was (build/ is ignored by git).
"""

import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import zipfile

from setuptools import Command, Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE_DIR = os.path.dirname(os.path.abspath(__file__))
BUILD_BASE = os.path.join("build", "pip")


class CMakeBuild(build_ext):
    """Builds the module target with CMake instead of the compiler that
    setuptools would drive, and installs the built file where setuptools
    collects the extension."""

    def build_extension(self, ext):
        destination = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        configure = [
            "cmake", "-S", SOURCE_DIR, "-B", build_dir,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DBUILD_TESTING=OFF",
            "-DPython3_EXECUTABLE=" + sys.executable,
            "-DQUORLITH_PYTHON_INSTALL_DIR=" + destination,
        ]
        build = ["cmake", "--build", build_dir, "--target", ext.name]
        # CMake reads CMAKE_BUILD_PARALLEL_LEVEL itself when no level is given.
        if not os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
            build += ["--parallel", str(os.cpu_count() or 1)]
        install = ["cmake", "--install", build_dir, "--component", "python_module"]
        for command in (configure, build, install):
            print(" ".join(command), flush=True)
            subprocess.run(command, check=True)


def wheel_command_available():
    # setuptools has its own bdist_wheel from 70.1 on; before that it comes
    # from the wheel package, which a fresh CPython 3.9 venv does not have.
    for module in ("setuptools.command.bdist_wheel", "wheel.bdist_wheel"):
        try:
            __import__(module)
            return True
        except ImportError:
            pass
    return False


def record_hash(data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
    return "sha256=" + digest.decode("ascii")


class PlainWheel(Command):
    """A wheel of the built module for an offline install where no bdist_wheel
    command exists. It provides the two things that setuptools' PEP 517 backend
    asks of bdist_wheel: run() writes the wheel into --dist-dir, and egg2dist()
    turns the egg-info metadata into a .dist-info folder."""

    description = "build a wheel of the extension module"
    user_options = [("dist-dir=", "d", "directory to put the wheel in")]

    def initialize_options(self):
        self.dist_dir = None

    def finalize_options(self):
        if self.dist_dir is None:
            self.dist_dir = "dist"

    def egg2dist(self, egginfo_path, distinfo_path):
        # The distribution has no dependencies, so PKG-INFO is already the
        # METADATA of a wheel.
        os.makedirs(distinfo_path, exist_ok=True)
        shutil.copyfile(os.path.join(egginfo_path, "PKG-INFO"), os.path.join(distinfo_path, "METADATA"))
        shutil.rmtree(egginfo_path)

    @staticmethod
    def tag():
        # The module uses the full C API of the interpreter that built it:
        # cpXY for both the interpreter and the ABI, with the ABI's flags as in
        # its SOABI (cpython-39-x86_64-linux-gnu).
        abi = "cp" + sysconfig.get_config_var("SOABI").split("-")[1]
        interpreter = "cp%d%d" % sys.version_info[:2]
        platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
        return "-".join((interpreter, abi, platform))

    def run(self):
        self.run_command("build")
        build_lib = self.get_finalized_command("build").build_lib
        self.run_command("egg_info")
        egg_info = self.get_finalized_command("egg_info").egg_info

        name = re.sub(r"[-_.]+", "_", self.distribution.get_name())
        version = self.distribution.get_version()
        dist_info = "%s-%s.dist-info" % (name, version)
        tag = self.tag()
        contents = []
        for root, _, files in os.walk(build_lib):
            for file in sorted(files):
                path = os.path.join(root, file)
                with open(path, "rb") as f:
                    contents.append((os.path.relpath(path, build_lib).replace(os.sep, "/"), f.read()))
        with open(os.path.join(egg_info, "PKG-INFO"), "rb") as f:
            contents.append((dist_info + "/METADATA", f.read()))
        wheel = "Wheel-Version: 1.0\nGenerator: quorlith setup.py\nRoot-Is-Purelib: false\nTag: %s\n" % tag
        contents.append((dist_info + "/WHEEL", wheel.encode("ascii")))
        record = "".join("%s,%s,%d\n" % (arcname, record_hash(data), len(data)) for arcname, data in contents)
        record += dist_info + "/RECORD,,\n"
        contents.append((dist_info + "/RECORD", record.encode("utf-8")))

        os.makedirs(self.dist_dir, exist_ok=True)
        path = os.path.join(self.dist_dir, "%s-%s-%s.whl" % (name, version, tag))
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            for arcname, data in contents:
                archive.writestr(arcname, data)
        print("wrote " + path, flush=True)


commands = {"build_ext": CMakeBuild}
if not wheel_command_available():
    commands["bdist_wheel"] = PlainWheel

# egg_info refuses a base folder that does not exist.
os.makedirs(os.path.join(SOURCE_DIR, BUILD_BASE), exist_ok=True)
setup(
    ext_modules=[Extension("_Quorlith", sources=[])],
    cmdclass=commands,
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
)
