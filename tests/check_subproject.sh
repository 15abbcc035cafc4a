#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# check_subproject.sh SOURCE WORK [CMAKE ARGUMENTS...]
#
# trisolve built inside another project (tests/subproject, FetchContent from
# the source tree SOURCE, in the scratch folder WORK): the user's program
# links trisolve::trisolve and runs, and nothing else of trisolve's comes
# along: no example target, no test, no install rule.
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
"$cmake" --build "$work/build" --parallel 4
"${emulator[@]}" "$work/build/app" || fail "the user's program failed"

targets=$("$cmake" --build "$work/build" --target help | awk '/^\.\.\. / {print $2}')
grep -qx trisolve <<< "$targets" || fail "no trisolve target"
grep -qx lu_solve <<< "$targets" && fail "trisolve's example came along"
tests=$(cd "$work/build" && "$ctest" -N | awk '/Test +#/ {print $3}' | xargs)
[ "$tests" = app ] || fail "tests registered: '$tests', expected only the user's 'app'"
"$cmake" --install "$work/build" --prefix "$work/prefix" > /dev/null
installed=$(cd "$work/prefix" && find . -type f | sort | xargs)
[ "$installed" = "./bin/app" ] || fail "installed: '$installed', expected only the user's ./bin/app"

# Built with the parent's flags and no build type at all, the library still
# keeps its promises.
shared=$(find "$work/build" -name 'libtrisolve.so' | head -1)
[ -z "$shared" ] || bash "$(dirname "$0")/check_library.sh" "$shared" native || fail "binary checks"

[ "$failures" -eq 0 ] || exit 1
echo "subproject: trisolve::trisolve and nothing else"
