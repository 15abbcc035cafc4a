#!/usr/bin/env bash
# check_level_taken.sh NM PROGRAM LIBRARY [RUNNER...]
#
# Lists the library's symbols with NM, then runs level_taken (PROGRAM) on
# the library and the listing, through RUNNER when given (an emulated
# processor, or Wine for the DLL).
set -euo pipefail
nm=$1 program=$2 library=$3
shift 3
listing=$(mktemp "${TMPDIR:-/tmp}/level_taken.XXXXXX")
trap 'rm -f "$listing"' EXIT
"$nm" "$library" > "$listing"
"$@" "$program" "$library" "$listing"
