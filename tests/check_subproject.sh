#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# check_subproject.sh SOURCE WORK [CMAKE ARGUMENTS...]
#
# trisolve built inside another project (tests/subproject, FetchContent from
# the source tree SOURCE, in the scratch folder WORK): the user's program
# links trisolve::trisolve and runs, and nothing else of trisolve's comes
# along: no example target, no other target of trisolve's, no test, no
# install rule. The library is shared unless the parent's BUILD_SHARED_LIBS
# says otherwise; with it OFF, it is the static library.
#
# $EMULATOR, when set, runs the user's program of a cross build.
set -euo pipefail
source=$1 work=$2
shift 2
read -r -a emulator <<< "${EMULATOR:-}"
cmake=${CMAKE:-cmake}
ctest=${CTEST:-ctest}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work"
"$cmake" -S "$source/tests/subproject" -B "$work/build" -DTRISOLVE_SOURCE="$source" "$@"
"$cmake" --build "$work/build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-4}"
"${emulator[@]}" "$work/build/app" || fail "the user's program failed"

# The parent's targets besides CMake's own and the per-file helpers.
targets() {
    "$cmake" --build "$1" --target help | awk '/^\.\.\. / {print $2}' |
        grep -vE '^(all|clean|depend|edit_cache|rebuild_cache|test|list_install_components|install(/.*)?)$|[/.]' |
        sort | xargs
}
targets=$(targets "$work/build")
[ "$targets" = "app trisolve" ] || fail "targets: '$targets', expected the user's 'app' and 'trisolve'"
[ -n "$(find "$work/build" -name 'libtrisolve.so')" ] || fail "no shared library by default"
tests=$(cd "$work/build" && "$ctest" -N | awk '/Test +#/ {print $3}' | xargs)
[ "$tests" = app ] || fail "tests registered: '$tests', expected only the user's 'app'"
"$cmake" --install "$work/build" --prefix "$work/prefix" > /dev/null
installed=$(cd "$work/prefix" && find . -type f | sort | xargs)
[ "$installed" = "./bin/app" ] || fail "installed: '$installed', expected only the user's ./bin/app"

# Built with the parent's flags and no build type at all, the library still
# keeps its promises.
shared=$(find "$work/build" -name 'libtrisolve.so' | head -1)
[ -z "$shared" ] || bash "$(dirname "$0")/check_library.sh" "$shared" native || fail "binary checks"

# The parent's BUILD_SHARED_LIBS=OFF gives the static library.
"$cmake" -S "$source/tests/subproject" -B "$work/static" -DTRISOLVE_SOURCE="$source" "$@" \
    -DBUILD_SHARED_LIBS=OFF > /dev/null
"$cmake" --build "$work/static" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" > /dev/null
"${emulator[@]}" "$work/static/app" > /dev/null || fail "the user's program failed, linked statically"
[ -n "$(find "$work/static" -name 'libtrisolve.a')" ] && [ -z "$(find "$work/static" -name 'libtrisolve.so*')" ] \
    || fail "BUILD_SHARED_LIBS=OFF did not give the static library alone"

[ "$failures" -eq 0 ] || exit 1
echo "subproject: trisolve::trisolve and nothing else"
