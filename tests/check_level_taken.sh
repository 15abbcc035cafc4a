#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# check_level_taken.sh [--os-flags] NM PROGRAM LIBRARY [RUNNER...]
#
# Lists the library's symbols with NM, then runs level_taken (PROGRAM) on
# the library and the listing, through RUNNER when given (an emulated
# processor, or Wine for the DLL). --os-flags: the library is to see the
# operating system's feature flags (Windows).
set -euo pipefail
os_flags=()
if [ "$1" = "--os-flags" ]; then
    os_flags=(os-flags)
    shift
fi
nm=$1 program=$2 library=$3
shift 3
listing=$(mktemp "${TMPDIR:-/tmp}/level_taken.XXXXXX")
trap 'rm -f "$listing"' EXIT
"$nm" "$library" > "$listing"
"$@" "$program" "$library" "$listing" "${os_flags[@]}"
