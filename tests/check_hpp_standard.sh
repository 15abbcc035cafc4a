#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# trisolve.hpp below C++20: one error that says what to do, not one per use
# of std::span. Usage: check_hpp_standard.sh CXX INCLUDE_DIR
set -euo pipefail
cxx=$1 include=$2
for standard in c++17 c++14; do
    if output=$(echo '#include <trisolve.hpp>' | "$cxx" -std=$standard -x c++ -fsyntax-only -I "$include" - 2>&1); then
        echo "FAIL: -std=$standard compiled trisolve.hpp"
        exit 1
    fi
    errors=$(grep -c ': error:' <<<"$output" || true)
    if ! grep -q 'trisolve.hpp needs C++20' <<<"$output" || [ "$errors" -ne 1 ]; then
        echo "FAIL: -std=$standard gave:"
        echo "$output"
        exit 1
    fi
    echo "-std=$standard: $(grep -m1 ': error:' <<<"$output")"
done
