#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# check_reproducible.sh SOURCE WORK DLL CMAKE_ARGUMENTS...
#
# The same source gives the same bytes wherever it is built: SOURCE (what
# the library's build reads, and the documents the archive carries) is
# copied to two folders of different names and depths under WORK, each
# configured with CMAKE_ARGUMENTS (the library, its import libraries and
# the release archive only), built and packaged; the two trisolve.dll,
# trisolve.dll.debug, trisolve.lib, libtrisolve.dll.a and ZIP archives must
# be the same bytes, and the DLL the same as DLL, the one of the build that
# runs this test. $CMAKE and $CPACK, when set, are the cmake and cpack to use.
set -euo pipefail
source=$1 work=$2 dll=$3
shift 3
cmake=${CMAKE:-cmake}
cpack=${CPACK:-cpack}
fail() { echo "FAIL: $*"; exit 1; }

rm -rf "$work"
folders=("$work/one/trisolve" "$work/another-folder/at/a/greater/depth/trisolve")
for folder in "${folders[@]}"; do
    mkdir -p "$folder"
    for part in CMakeLists.txt cmake include src LICENSE README.md CHANGELOG.md; do
        cp -r "$source/$part" "$folder/"
    done
    build=$folder/build
    "$cmake" -S "$folder" -B "$build" "$@" -DTRISOLVE_BUILD_TESTS=OFF -DTRISOLVE_BUILD_EXAMPLES=OFF \
        > "$folder.configure.log" || { cat "$folder.configure.log"; exit 1; }
    "$cmake" --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" > "$folder.build.log" || { cat "$folder.build.log"; exit 1; }
    "$cpack" --config "$build/CPackConfig.cmake" -B "$build/package" > "$folder.cpack.log" ||
        { cat "$folder.cpack.log"; exit 1; }
done

one=${folders[0]}/build other=${folders[1]}/build
zip=$(cd "$one" && ls package/*.zip)
for file in bin/trisolve.dll bin/trisolve.dll.debug trisolve.lib libtrisolve.dll.a "$zip"; do
    [ -f "$one/$file" ] || fail "the build made no $file"
    cmp "$one/$file" "$other/$file" || fail "$file differs between builds in two folders"
    echo "$(sha256sum < "$one/$file" | cut -c1-16)  $(stat -c %s "$one/$file") bytes  $file"
done
cmp "$dll" "$one/bin/trisolve.dll" || fail "this build's $(basename "$dll") differs from the fresh builds'"
echo "two builds in ${folders[0]#"$work"/} and ${folders[1]#"$work"/}: the same bytes (and the same DLL as $dll)"
rm -rf "$work"
