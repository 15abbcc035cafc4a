#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# check_install.sh MODE BUILD PREFIX VERSION LIBDIR CC CXX
#
# trisolve as a user receives it: installed from the build folder BUILD into
# PREFIX, then taken by the user's project in tests/consumer, built the way a
# user would build it, and run:
#   MODE install     install into a fresh PREFIX and check the installed tree
#   MODE cmake       find_package(trisolve CONFIG) and trisolve::trisolve
#   MODE pkg-config  the compilers driven by `pkg-config --cflags --libs trisolve`
# VERSION is the version the build was made with, LIBDIR the library folder
# under PREFIX, CC and CXX the compilers; $CMAKE, when set, is the cmake to
# use; $EMULATOR, when set, runs the consumers of a cross build (qemu-aarch64
# -L <sysroot>). Scratch builds go next to PREFIX.
set -euo pipefail
mode=$1 build=$2 prefix=$3 version=$4 libdir=$5 cc=$6 cxx=$7
read -r -a emulator <<< "${EMULATOR:-}"
consumer=$(cd "$(dirname "$0")/consumer" && pwd)
work=$(dirname "$prefix")/$mode
cmake=${CMAKE:-cmake}

case "$mode" in
install)
    rm -rf "$prefix"
    "$cmake" --install "$build" --prefix "$prefix"
    for f in include/trisolve.h include/trisolve.hpp "$libdir/cmake/trisolve/trisolveConfig.cmake" \
             "$libdir/cmake/trisolve/trisolveConfigVersion.cmake" "$libdir/pkgconfig/trisolve.pc"; do
        [ -f "$prefix/$f" ] || { echo "FAIL: $prefix/$f not installed"; exit 1; }
    done
    lib="$prefix/$libdir/libtrisolve.so"
    if [ -e "$lib" ]; then
        soname=$(readelf -dW "$lib" | awk '/\(SONAME\)/ {gsub(/[][]/, "", $NF); print $NF}')
        [ "$soname" = "libtrisolve.so.${version%%.*}" ] || { echo "FAIL: SONAME '$soname'"; exit 1; }
        [ -f "$prefix/$libdir/libtrisolve.so.$version" ] || { echo "FAIL: no libtrisolve.so.$version"; exit 1; }
        [ "$(readlink "$prefix/$libdir/$soname")" = "libtrisolve.so.$version" ] \
            || { echo "FAIL: $soname does not link to libtrisolve.so.$version"; exit 1; }
    fi
    echo "installed tree in $prefix: ok"
    ;;
cmake)
    rm -rf "$work"
    "$cmake" -S "$consumer" -B "$work" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
        -DTRISOLVE_EXPECTED_VERSION="$version"
    "$cmake" --build "$work"
    "${emulator[@]}" "$work/consumer_c"
    "${emulator[@]}" "$work/consumer_cxx"
    "${emulator[@]}" "$work/consumer_hpp"
    ;;
pkg-config)
    if ! command -v pkg-config > /dev/null; then
        echo "skipped: pkg-config is not installed (Debian: apt-get install pkg-config)"
        exit 77
    fi
    rm -rf "$work"
    mkdir -p "$work"
    export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
    reported=$(pkg-config --modversion trisolve)
    [ "$reported" = "$version" ] || { echo "FAIL: pkg-config reports version $reported"; exit 1; }
    read -r -a cflags <<< "$(pkg-config --cflags trisolve)"
    read -r -a libs <<< "$(pkg-config --libs trisolve)"
    libpath=$(pkg-config --variable=libdir trisolve)
    set -x
    "$cc" -std=c99 -pedantic -Wall -Wextra -Werror "${cflags[@]}" \
        -DTRISOLVE_EXPECTED_VERSION="\"$reported\"" "$consumer/consumer.c" "${libs[@]}" -o "$work/consumer_c"
    "$cxx" -std=c++11 -pedantic -Wall -Wextra -Werror "${cflags[@]}" \
        "$consumer/consumer.cpp" "${libs[@]}" -o "$work/consumer_cxx"
    "$cxx" -std=c++20 -pedantic -Wall -Wextra -Werror "${cflags[@]}" \
        "$consumer/consumer_hpp.cpp" "${libs[@]}" -o "$work/consumer_hpp"
    LD_LIBRARY_PATH="$libpath" "${emulator[@]}" "$work/consumer_c"
    LD_LIBRARY_PATH="$libpath" "${emulator[@]}" "$work/consumer_cxx"
    LD_LIBRARY_PATH="$libpath" "${emulator[@]}" "$work/consumer_hpp"
    ;;
*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
