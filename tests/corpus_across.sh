#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# corpus_across.sh EMULATOR CORPUS_COMPARE LIBRARY SOURCE_DIR WORK_DIR
#
# A library built for another processor (AArch64, run under EMULATOR, e.g.
# "qemu-aarch64 -L /usr/aarch64-linux-gnu") answers the fixed corpus with the
# same bits as the build machine's x86-64 library of the same source: every
# status and every bit of every right-hand side, hashed, with the default
# NaN made positive (the NaN an operation makes from non-NaN operands is the
# processor's: negative on x86-64, positive on AArch64). The build machine's side is this source tree
# built for it in WORK_DIR, as the native test build makes it: the default
# library, and the x86-64-v3 and x86-64-v4 floors, so that the AVX2 and
# AVX-512 kernels answer the corpus themselves where this CPU runs them
# (the default library's smaller calls take the baseline kernels), so both
# sides come from the same source. Exits 77 (skipped) only when the build
# machine has no C++ compiler.
#
# $TRISOLVE_HOST_BUILD, when set, is a build folder of this same source for
# the build machine with its tests (the test preset's, build/test): it is
# brought up to date and used rather than another built beside it.
set -euo pipefail
read -r -a emulator <<< "$1"
exe=$2 lib=$3 source=$4 work=$5

if ! command -v c++ > /dev/null; then
    echo "no C++ compiler for the build machine: cannot build its side, comparison skipped"
    exit 77
fi

mkdir -p "$work"
other=$("${emulator[@]}" "$exe" --hash "$lib")

# The native build of this source, away from the cross toolchain.
native=$work/native
if [ -n "${TRISOLVE_HOST_BUILD:-}" ]; then
    native=$TRISOLVE_HOST_BUILD
    grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$source" "$native/CMakeCache.txt" ||
        { echo "TRISOLVE_HOST_BUILD=$native is not a build of $source"; exit 1; }
else
    env -u CC -u CXX -u CFLAGS -u CXXFLAGS -u LDFLAGS -u CMAKE_TOOLCHAIN_FILE \
        cmake -S "$source" -B "$native" -DCMAKE_BUILD_TYPE=Release \
        -DTRISOLVE_BUILD_TESTS=ON -DTRISOLVE_BUILD_EXAMPLES=OFF > "$work/native-configure.log" ||
        { cat "$work/native-configure.log"; exit 1; }
fi
cmake --build "$native" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" \
    --target trisolve trisolve_isa_x86_64_v3 trisolve_isa_x86_64_v4 corpus_compare \
    > "$work/native-build.log" || { cat "$work/native-build.log"; exit 1; }

echo "$(basename "$lib") under ${emulator[0]}: $other"
differ=0
for level in baseline:libtrisolve.so x86-64-v3:tests/libtrisolve_isa_x86_64_v3.so \
             x86-64-v4:tests/libtrisolve_isa_x86_64_v4.so; do
    status=0
    here=$("$native/tests/corpus_compare" --hash "$native/${level#*:}" "${level%%:*}") || status=$?
    echo "$(uname -m) ${level%%:*}, native: $here"
    [ "$status" -eq 77 ] && continue
    [ "$status" -eq 0 ] && [ "$here" = "$other" ] || differ=1
done
[ "$differ" -eq 0 ] || { echo "the answers differ"; exit 1; }
