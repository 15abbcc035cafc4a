#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# check_build_types.sh SOURCE WORK ISA TYPE...
#
# The library keeps its promises in every build type: configured afresh
# from SOURCE for each TYPE (in WORK/TYPE), only the library built, and
# the binary checks of check_library.sh passed (no call out of its code, no
# undefined symbol, no NEEDED entry, no FMA, frames under a page, ...).
# $TOOLCHAIN, when set, is the cross build's toolchain file.
set -uo pipefail
source=$1 work=$2 isa=$3
shift 3
cmake=${CMAKE:-cmake}
failures=0
for type in "$@"; do
    build=$work/$type
    rm -rf "$build"
    mkdir -p "$work"
    if ! "$cmake" -S "$source" -B "$build" -DCMAKE_BUILD_TYPE="$type" -DTRISOLVE_ISA="$isa" \
            ${TOOLCHAIN:+-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN"} \
            -DTRISOLVE_BUILD_EXAMPLES=OFF -DTRISOLVE_INSTALL=OFF > "$build.log" 2>&1 ||
       ! "$cmake" --build "$build" --target trisolve --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" >> "$build.log" 2>&1; then
        cat "$build.log"
        echo "FAIL: $type: the build failed"
        failures=$((failures + 1))
        continue
    fi
    echo "== $type"
    bash "$(dirname "$0")/check_library.sh" "$build/libtrisolve.so" "$isa" || failures=$((failures + 1))
done
[ "$failures" -eq 0 ] || exit 1
