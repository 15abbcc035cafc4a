#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# check_reproducible.sh DLL SOURCE_DIR WORK_DIR CMAKE_ARGUMENTS...
#
# Two builds of the same source give the same bytes: configures a second,
# fresh build tree in WORK_DIR with the same settings, builds the DLL there
# and compares it with DLL byte for byte.
set -euo pipefail
dll=$1 source=$2 work=$3
shift 3

rm -rf "$work"
cmake -S "$source" -B "$work" "$@" -DTRISOLVE_BUILD_TESTS=OFF -DTRISOLVE_BUILD_EXAMPLES=OFF \
    > "$work.configure.log" || { cat "$work.configure.log"; exit 1; }
cmake --build "$work" --parallel 4 --target trisolve > "$work.build.log" ||
    { cat "$work.build.log"; exit 1; }
again=$work/bin/$(basename "$dll")
status=0
cmp "$dll" "$again" || status=1
[ "$status" -eq 0 ] && echo "$(basename "$dll"): two builds, $(stat -c %s "$dll") identical bytes"
rm -rf "$work" "$work".*.log
exit "$status"
