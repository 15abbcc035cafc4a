#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# check_package.sh BUILD WORK VERSION LIBDIR CC CXX
#
# The Linux release archive: cpack, from the build folder BUILD, makes one
# .tar.gz whose only top folder holds exactly what `cmake --install` puts
# into a prefix, the licence included. Unpacked in WORK, it is a prefix the
# consumer in tests/consumer builds against, as check_install.sh builds it
# against an installed copy (CMake package, then pkg-config). $CMAKE and
# $CPACK, when set, are the cmake and cpack to use.
set -euo pipefail
build=$1 work=$2 version=$3 libdir=$4 cc=$5 cxx=$6
cmake=${CMAKE:-cmake}
cpack=${CPACK:-cpack}
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work"
mkdir -p "$work/unpacked"
"$cpack" --config "$build/CPackConfig.cmake" -B "$work" > "$work/cpack.log" || { cat "$work/cpack.log"; exit 1; }
archives=("$work"/trisolve-"$version"-*.tar.gz)
[ "${#archives[@]}" -eq 1 ] && [ -f "${archives[0]}" ] || fail "cpack made $(ls "$work")"
archive=${archives[0]}
top=$(basename "$archive" .tar.gz)
tar -xzf "$archive" -C "$work/unpacked"
[ "$(ls "$work/unpacked")" = "$top" ] || fail "$(basename "$archive") does not hold one folder $top"

"$cmake" --install "$build" --prefix "$work/installed" > /dev/null
listing() { (cd "$1" && find . -mindepth 1 \( -type f -o -type l \) | sort); }
diff <(listing "$work/installed") <(listing "$work/unpacked/$top") ||
    fail "$(basename "$archive") differs from the installed tree (<: installed, >: archive)"
grep -q 'BSD 3-Clause' "$work/unpacked/$top/share/doc/trisolve/LICENSE" || fail "no licence in share/doc/trisolve"

for mode in cmake pkg-config; do
    bash "$(dirname "$0")/check_install.sh" "$mode" "$build" "$work/unpacked/$top" "$version" "$libdir" "$cc" "$cxx"
done
echo "$(basename "$archive"): the installed tree ($(listing "$work/installed" | wc -l) files), built against both ways"
