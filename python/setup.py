# The package is described in setup.cfg. It has no pyproject.toml on purpose: without one, pip
# builds it with the setuptools already installed (Debian's python3-setuptools) instead of
# downloading a build environment, so `pip install ./python` works offline.
#
# When the repository's release tree has been built (./quillray test release, or ./quillray
# demo), the package takes the library and its device programs with it, so an installed
# package runs without QUILLRAY_LIBRARY.
import pathlib
import shutil

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

BUILT = pathlib.Path(__file__).resolve().parent.parent / "build" / "release" / "lib"
LIBRARIES = ("libquillray7.so", "libqr7cuda.so", "libqr7optix.so", "libqr7exr.so")


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        if not (BUILT / LIBRARIES[0]).is_file():
            print(f"quillray7: {BUILT} holds no built library; set QUILLRAY_LIBRARY when using the package")
            return
        package = pathlib.Path(self.build_lib) / "quillray7"
        for name in LIBRARIES:
            shutil.copy2(BUILT / name, package / name)
        (package / "cuda").mkdir(exist_ok=True)
        for image in (BUILT / "cuda").glob("*.ir"):
            if not image.name.startswith("qr7test"):  # the test suite's own programs
                shutil.copy2(image, package / "cuda" / image.name)


class LibraryDistribution(Distribution):
    """The package carries a native library (loaded by ctypes), so its wheel is tagged with the
    platform it was built on, not as pure Python."""

    def has_ext_modules(self):
        return True


commands = {"build_py": BuildWithLibrary}
try:
    from wheel.bdist_wheel import bdist_wheel

    class PlatformWheel(bdist_wheel):
        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            # ctypes bindings: any Python 3 and no Python ABI, but this platform's library.
            return ("py3", "none", super().get_tag()[2])

    commands["bdist_wheel"] = PlatformWheel
except ImportError:  # no wheel package: pip installs without building a wheel
    pass

setup(cmdclass=commands, distclass=LibraryDistribution)
