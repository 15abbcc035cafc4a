# SPDX-License-Identifier: BSD-3-Clause
"""Builds the trisolve package with the shared library inside it.

The library is built from the C++ sources with CMake, from the repository
this folder sits in or from the copy an sdist carries (native/), unless
TRISOLVE_PREBUILT_LIBRARY names a built one to package instead.
TRISOLVE_CMAKE_ARGS adds settings to CMake's configure step. Only the
library is built (no tests, examples or benchmark), with as many compiler
jobs at once as the cores this process may run on (its CPU affinity), or
CMAKE_BUILD_PARALLEL_LEVEL when that is set; the build says beforehand
about how long it will take, and afterwards how long it took. The version is
the library's, from include/trisolve.h, and is written into the package as
trisolve/_version.py.

Each build starts from empty folders (the library's CMake build and the
package's build folder), so a package holds the one library it was built
with: a wheel for Windows (--plat-name win_*) trisolve.dll, any other
libtrisolve.so. Every wheel and sdist carries the licence, LICENSE.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import time

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from setuptools.command.sdist import sdist

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel package: only the other commands are offered
    bdist_wheel = None

HERE = os.path.dirname(os.path.abspath(__file__))
# What of the repository the library's build reads, copied into an sdist.
NATIVE_PARTS = ["CMakeLists.txt", "cmake", "include", "src", "LICENSE", "README.md", "CHANGELOG.md"]


def native_source():
    """The folder holding the library's CMakeLists.txt and sources."""
    for folder in (os.environ.get("TRISOLVE_SOURCE_DIR"), os.path.join(HERE, "native"), os.path.dirname(HERE)):
        if folder and os.path.isfile(os.path.join(folder, "include", "trisolve.h")):
            return os.path.abspath(folder)
    sys.exit("trisolve: the library's sources (include/trisolve.h) are neither in ../ nor in ./native; "
             "set TRISOLVE_SOURCE_DIR or TRISOLVE_PREBUILT_LIBRARY")


def library_version():
    with open(os.path.join(native_source(), "include", "trisolve.h"), encoding="utf-8") as f:
        text = f.read()
    return ".".join(re.search(rf"#define TRISOLVE_VERSION_{p} (\d+)", text).group(1)
                    for p in ("MAJOR", "MINOR", "PATCH"))


LIBRARY_NAMES = ("trisolve.dll", "libtrisolve.so")

# The library's build on an AMD EPYC (Zen 4): the compilers' time in all,
# and that of its longest source, which no number of jobs shortens.
BUILD_CPU_SECONDS = 110
LONGEST_SOURCE_SECONDS = 25


def build_jobs():
    """The compiler jobs the build runs at once: CMAKE_BUILD_PARALLEL_LEVEL
    when set, else one for each core this process may run on."""
    given = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "")
    if given.isdigit() and int(given) > 0:
        return int(given)
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # no affinity on this system (Windows, macOS)
        return os.cpu_count() or 1


def say(message):
    print(f"trisolve: {message}", file=sys.stderr, flush=True)


def library_name(built):
    """The name the module loads the given library by: a DLL's for Windows."""
    return "trisolve.dll" if built.lower().endswith(".dll") else "libtrisolve.so"


def build_library(build_temp):
    """Configures and builds the shared library in an empty folder; returns
    the built file (a DLL when TRISOLVE_CMAKE_ARGS cross-compiles)."""
    build = os.path.join(build_temp, "trisolve-cmake")
    shutil.rmtree(build, ignore_errors=True)
    configure = ["cmake", "-S", native_source(), "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                 "-DBUILD_SHARED_LIBS=ON", "-DTRISOLVE_BUILD_TESTS=OFF", "-DTRISOLVE_BUILD_EXAMPLES=OFF",
                 "-DTRISOLVE_BUILD_BENCH=OFF", "-DTRISOLVE_BUILD_FUZZER=OFF", "-DTRISOLVE_INSTALL=OFF"]
    configure += shlex.split(os.environ.get("TRISOLVE_CMAKE_ARGS", ""))
    jobs = build_jobs()
    estimate = max(LONGEST_SOURCE_SECONDS, BUILD_CPU_SECONDS / jobs)
    say(f"building the C++ library with CMake, {jobs} compiler job{'s' if jobs > 1 else ''} at once: "
        f"about {round(estimate / 10) * 10:.0f} s on a recent x86-64 processor")
    start = time.monotonic()
    subprocess.check_call(configure)
    subprocess.check_call(["cmake", "--build", build, "--target", "trisolve", "--parallel", str(jobs)])
    say(f"the library was built in {time.monotonic() - start:.0f} s")
    for folder in (build, os.path.join(build, "bin")):
        for name in LIBRARY_NAMES:
            path = os.path.join(folder, name)
            if os.path.exists(path):
                return os.path.realpath(path)
    sys.exit(f"trisolve: the build made neither {' nor '.join(LIBRARY_NAMES)} in {build}")


def licence():
    return os.path.join(native_source(), "LICENSE")


class BuildPy(build_py):
    """The Python files, then the version file and the shared library, into
    an empty package folder: nothing of an earlier build (another
    platform's library) is left beside them."""

    # Set by BdistWheel: the library its platform loads.
    wanted_library = None

    def run(self):
        shutil.rmtree(os.path.join(self.build_lib, "trisolve"), ignore_errors=True)
        super().run()
        package = os.path.join(self.build_lib, "trisolve")
        with open(os.path.join(package, "_version.py"), "w", encoding="utf-8") as f:
            f.write(f'version = "{library_version()}"  # the library\'s, from trisolve.h\n')
        library = os.environ.get("TRISOLVE_PREBUILT_LIBRARY")
        if not library:
            library = build_library(self.get_finalized_command("build").build_temp)
        if self.wanted_library and library_name(library) != self.wanted_library:
            sys.exit(f"trisolve: a wheel for this platform holds {self.wanted_library}, not {library} "
                     "(set TRISOLVE_PREBUILT_LIBRARY, or TRISOLVE_CMAKE_ARGS for a cross build)")
        shutil.copyfile(library, os.path.join(package, library_name(library)))


class Sdist(sdist):
    """The package's files and, under native/, the library's sources."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        shutil.copyfile(licence(), os.path.join(base_dir, "LICENSE"))
        source = native_source()
        for part in NATIVE_PARTS:
            src, dst = os.path.join(source, part), os.path.join(base_dir, "native", part)
            if os.path.isdir(src):
                shutil.copytree(src, dst, ignore=shutil.ignore_patterns("__pycache__"))
            else:
                os.makedirs(os.path.dirname(dst), exist_ok=True)
                shutil.copyfile(src, dst)


class BinaryDistribution(Distribution):
    """Platform-specific, for the native library it carries."""

    def has_ext_modules(self):
        return True


commands = {"build_py": BuildPy, "sdist": Sdist}
if bdist_wheel is not None:

    class BdistWheel(bdist_wheel):
        """A wheel for one platform, and for any Python 3: no extension
        module is compiled against Python, the library is loaded by ctypes."""

        def get_tag(self):
            _, _, platform = super().get_tag()
            return "py3", "none", platform

        def run(self):
            _, _, platform = self.get_tag()
            BuildPy.wanted_library = "trisolve.dll" if platform.startswith("win") else "libtrisolve.so"
            super().run()

        def egg2dist(self, egginfo_path, distinfo_path):
            super().egg2dist(egginfo_path, distinfo_path)
            shutil.copyfile(licence(), os.path.join(distinfo_path, "LICENSE"))

    commands["bdist_wheel"] = BdistWheel

setup(version=library_version(), cmdclass=commands, distclass=BinaryDistribution)
