"""pip's route to the extension module: the project's own CMake build of the
_Quorlith target, in Release, for the interpreter that runs pip.

    pip install --no-index --no-build-isolation .
    pip install --no-index --no-build-isolation -e .
    python setup.py sdist

Everything that setuptools and CMake write goes under build/pip/, so that a
pip install leaves the source tree as it was (build/ is ignored by git).

An editable install cannot link the source tree itself, as a pure-Python
project's would: the module is a compiled file that only the build makes. So
both editable routes put the built module into a folder of its own under
build/pip/ and add that folder to the interpreter's path; a second
`pip install -e .` builds again (CMake rebuilds what changed) and replaces the
file there. pip asks for an editable wheel (PEP 660): setuptools 64 and
newer have that hook themselves, and tools/pip_backend.py, pip's build
backend, adds it for older ones. The wheel holds the metadata and a .pth file
that names build/pip/editable/, and pip uninstall removes every file it
installed; the built module stays under build/ with the rest of the build.
`setup.py develop` by hand still works, through an egg-link to build/pip/,
the folder of the egg-info.
"""

import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time
import zipfile

from setuptools import Command, Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

SOURCE_DIR = os.path.dirname(os.path.abspath(__file__))
BUILD_BASE = os.path.join("build", "pip")
# The folder that the editable wheel's .pth file adds to the path: it holds the
# built module alone, so that nothing else of the build becomes importable.
EDITABLE_DIR = os.path.join(SOURCE_DIR, BUILD_BASE, "editable")


class CMakeBuild(build_ext):
    """Builds the module target with CMake instead of the compiler that
    setuptools would drive, and installs the built file where setuptools
    collects the extension."""

    def initialize_options(self):
        super().initialize_options()
        # Where an in-place build puts the module; None for build/pip/.
        self.inplace_dir = None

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

    def copy_extensions_to_source(self):
        # An in-place build (setup.py develop, build_ext --inplace) would put
        # the module into the source root, where it would outlive an uninstall
        # and shadow any installed module for scripts run from there. It goes
        # to build/pip/ instead, the folder that develop's egg-link names, or
        # to the editable wheel's folder.
        destination = self.inplace_dir or os.path.join(SOURCE_DIR, BUILD_BASE)
        os.makedirs(destination, exist_ok=True)
        for ext in self.extensions:
            filename = self.get_ext_filename(self.get_ext_fullname(ext.name))
            self.copy_file(os.path.join(self.build_lib, filename), os.path.join(destination, os.path.basename(filename)))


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


def wheel_tag():
    # The module uses the full C API of the interpreter that built it:
    # cpXY for both the interpreter and the ABI, with the ABI's flags as in
    # its SOABI (cpython-39-x86_64-linux-gnu).
    abi = "cp" + sysconfig.get_config_var("SOABI").split("-")[1]
    interpreter = "cp%d%d" % sys.version_info[:2]
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return "-".join((interpreter, abi, platform))


def wheel_name(distribution):
    """The distribution's name as a wheel spells it, and its .dist-info folder."""
    name = re.sub(r"[-_.]+", "_", distribution.get_name())
    return name, "%s-%s.dist-info" % (name, distribution.get_version())


def write_wheel(distribution, dist_dir, contents):
    """Writes the wheel of `contents`, a list of (name in the wheel, bytes,
    executable), with the WHEEL and RECORD files that a wheel needs, and
    returns its path. Each entry is stored as a regular file, 0644 or 0755 for
    an executable, so that unzip gives files that everyone may read."""
    name, dist_info = wheel_name(distribution)
    version = distribution.get_version()
    tag = wheel_tag()
    wheel = "Wheel-Version: 1.0\nGenerator: quorlith setup.py\nRoot-Is-Purelib: false\nTag: %s\n" % tag
    contents = contents + [(dist_info + "/WHEEL", wheel.encode("ascii"), False)]
    record = "".join("%s,%s,%d\n" % (arcname, record_hash(data), len(data)) for arcname, data, _ in contents)
    record += dist_info + "/RECORD,,\n"
    contents.append((dist_info + "/RECORD", record.encode("utf-8"), False))

    os.makedirs(dist_dir, exist_ok=True)
    path = os.path.join(dist_dir, "%s-%s-%s.whl" % (name, version, tag))
    date_time = time.localtime()[:6]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for arcname, data, executable in contents:
            entry = zipfile.ZipInfo(arcname, date_time)
            entry.external_attr = (0o100755 if executable else 0o100644) << 16
            archive.writestr(entry, data, compress_type=zipfile.ZIP_DEFLATED)
    print("wrote " + path, flush=True)
    return path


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

    def run(self):
        self.run_command("build")
        build_lib = self.get_finalized_command("build").build_lib
        self.run_command("egg_info")
        egg_info = self.get_finalized_command("egg_info").egg_info

        _, dist_info = wheel_name(self.distribution)
        contents = []
        for root, _, files in os.walk(build_lib):
            for file in sorted(files):
                path = os.path.join(root, file)
                with open(path, "rb") as f:
                    data = f.read()
                executable = bool(os.stat(path).st_mode & 0o111)
                contents.append((os.path.relpath(path, build_lib).replace(os.sep, "/"), data, executable))
        with open(os.path.join(egg_info, "PKG-INFO"), "rb") as f:
            contents.append((dist_info + "/METADATA", f.read(), False))
        write_wheel(self.distribution, self.dist_dir, contents)


class EditableWheel(Command):
    """The editable wheel that setuptools 64 and newer ask for (PEP 660): the
    module is built into build/pip/editable/, and the wheel holds the metadata
    and a .pth file that names that folder. setuptools' own command would copy
    the built module into the source root, and before setuptools 70.1 it needs
    the wheel package, which a fresh venv does not have."""

    description = "build an editable wheel of the extension module"
    user_options = [
        ("dist-dir=", "d", "directory to put the wheel in"),
        ("dist-info-dir=", "I", "the .dist-info folder made beforehand"),
        ("mode=", None, "editable mode: every mode gives the same install here"),
    ]

    def initialize_options(self):
        self.dist_dir = None
        self.dist_info_dir = None
        self.mode = None

    def finalize_options(self):
        if self.dist_dir is None:
            self.dist_dir = "dist"

    def run(self):
        build = self.reinitialize_command("build_ext", inplace=1)
        build.inplace_dir = EDITABLE_DIR
        self.run_command("build_ext")

        with tempfile.TemporaryDirectory() as metadata_dir:
            dist_info_dir = self.dist_info_dir
            if dist_info_dir is None:
                dist_info = self.reinitialize_command("dist_info")
                dist_info.output_dir = metadata_dir
                self.run_command("dist_info")
                dist_info_dir = dist_info.dist_info_dir
            _, wheel_dist_info = wheel_name(self.distribution)
            contents = []
            for root, _, files in os.walk(dist_info_dir):
                for file in sorted(files):
                    if file in ("WHEEL", "RECORD"):
                        continue
                    path = os.path.join(root, file)
                    # The folder that pip prepared may be named without the
                    # version (setuptools before 64 name it so); the wheel's
                    # must match the wheel's own name.
                    arcname = os.path.join(wheel_dist_info, os.path.relpath(path, dist_info_dir))
                    with open(path, "rb") as f:
                        contents.append((arcname.replace(os.sep, "/"), f.read(), False))
        pth = "__editable__.%s-%s.pth" % (self.distribution.get_name(), self.distribution.get_version())
        contents.append((pth, (EDITABLE_DIR + "\n").encode(sys.getfilesystemencoding()), False))
        write_wheel(self.distribution, self.dist_dir, contents)


class SourceArchive(sdist):
    """The source archive of what the build needs (MANIFEST.in names it) and
    nothing of the build: setuptools adds the egg-info's SOURCES.txt, from
    build/pip/, after the manifest's own files have been chosen."""

    def make_release_tree(self, base_dir, files):
        sources = [f for f in files if os.path.normpath(f).split(os.sep)[0] != "build"]
        super().make_release_tree(base_dir, sources)


commands = {"build_ext": CMakeBuild, "sdist": SourceArchive}
if not wheel_command_available():
    commands["bdist_wheel"] = PlainWheel
# pip asks for it through setuptools' backend from setuptools 64 on, and
# through tools/pip_backend.py before.
commands["editable_wheel"] = EditableWheel

# egg_info refuses a base folder that does not exist.
os.makedirs(os.path.join(SOURCE_DIR, BUILD_BASE), exist_ok=True)
setup(
    ext_modules=[Extension("_Quorlith", sources=[])],
    cmdclass=commands,
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
)
