"""pip's build backend for the module: setuptools' own, with an editable
build for setuptools before 64 as well.

setuptools 64 and newer answer pip's request for an editable wheel (PEP 660)
themselves, by the editable_wheel command that setup.py defines. Older ones
have no such hook, and pip then falls back to `setup.py develop`, whose
uninstall leaves an empty easy-install.pth behind in the environment. Here the
hook is added for them, running the same editable_wheel command through the
wheel-building helper of their backend, so that every setuptools installs and
uninstalls an editable copy in the same way: a wheel whose .pth file names the
folder of the built module, and whose every file pip records and removes.
"""

import os
import tempfile

from setuptools import build_meta as _setuptools_backend
from setuptools.build_meta import *  # noqa: F401,F403 (the hooks that pip calls)

if not hasattr(_setuptools_backend, "build_editable"):

    def get_requires_for_build_editable(config_settings=None):
        return _setuptools_backend.get_requires_for_build_wheel(config_settings)

    def prepare_metadata_for_build_editable(metadata_directory, config_settings=None):
        return _setuptools_backend.prepare_metadata_for_build_wheel(metadata_directory, config_settings)

    def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
        with tempfile.TemporaryDirectory() as prepared:
            info = _dist_info_dir(metadata_directory)
            if info is None:
                info = os.path.join(prepared, prepare_metadata_for_build_editable(prepared, config_settings))
            # The helper that build_wheel uses: it runs setup.py with the
            # command and --dist-dir in a temporary folder, and moves the
            # wheel out. It is private, but the setuptools that need this
            # branch are released and no longer change.
            command = ["editable_wheel", "--dist-info-dir", info]
            return _setuptools_backend._BACKEND._build_with_temp_dir(command, ".whl", wheel_directory,
                                                                     config_settings)


def _dist_info_dir(metadata_directory):
    """The .dist-info folder that pip prepared: pip passes the folder itself,
    other frontends the folder that holds it."""
    if not metadata_directory:
        return None
    if metadata_directory.endswith(".dist-info"):
        return metadata_directory
    infos = [f for f in os.listdir(metadata_directory) if f.endswith(".dist-info")]
    return os.path.join(metadata_directory, infos[0]) if len(infos) == 1 else None
