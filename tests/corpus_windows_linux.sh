#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# corpus_windows_linux.sh EMULATOR CORPUS_COMPARE_EXE DLL SOURCE_DIR WORK_DIR
#
# The DLL answers the fixed corpus with the same bytes as the Linux build of
# the same source. The Windows answers come from corpus_compare.exe under
# the emulator; the Linux ones from this source tree built for the build
# machine (the default library and corpus_compare, as the native test build
# makes them) in WORK_DIR, so both sides always come from the same source.
# Exits 77 (skipped) only when the build machine has no C++ compiler.
#
# $TRISOLVE_HOST_BUILD, when set, is a build folder of this same source for
# the build machine with its tests (the test preset's, build/test): it is
# brought up to date and used (WORK_DIR/linux names it, for the tests that
# take the Linux library from there) rather than another built beside it.
set -euo pipefail
emulator=$1 exe=$2 dll=$3 source=$4 work=$5

if ! command -v c++ > /dev/null; then
    echo "no C++ compiler for the build machine: cannot build the Linux side, comparison skipped"
    exit 77
fi

mkdir -p "$work"
"$emulator" "$exe" --write "$dll" "$work/windows.bin"

# The native build of this source, away from the cross toolchain.
linux=$work/linux
if [ -n "${TRISOLVE_HOST_BUILD:-}" ]; then
    grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$source" "$TRISOLVE_HOST_BUILD/CMakeCache.txt" ||
        { echo "TRISOLVE_HOST_BUILD=$TRISOLVE_HOST_BUILD is not a build of $source"; exit 1; }
    rm -rf "$linux"
    ln -s "$(cd "$TRISOLVE_HOST_BUILD" && pwd)" "$linux"
else
    [ -L "$linux" ] && rm "$linux"
    env -u CC -u CXX -u CFLAGS -u CXXFLAGS -u LDFLAGS -u CMAKE_TOOLCHAIN_FILE \
        cmake -S "$source" -B "$linux" -DCMAKE_BUILD_TYPE=Release \
        -DTRISOLVE_BUILD_TESTS=ON -DTRISOLVE_BUILD_EXAMPLES=OFF > "$work/linux-configure.log" ||
        { cat "$work/linux-configure.log"; exit 1; }
fi
cmake --build "$linux" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" --target trisolve corpus_compare \
    > "$work/linux-build.log" || { cat "$work/linux-build.log"; exit 1; }
"$linux/tests/corpus_compare" --write "$linux/libtrisolve.so" "$work/linux.bin"

if ! cmp "$work/windows.bin" "$work/linux.bin"; then
    echo "the DLL's answers differ from the Linux build's ($work/windows.bin, $work/linux.bin)"
    exit 1
fi
echo "corpus: $(stat -c %s "$work/linux.bin") bytes of answers, the same from $(basename "$dll") and the Linux build"
