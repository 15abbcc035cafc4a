#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# check_growth.sh FUZZER CORPUS WORK SECONDS [OPTIONS...]
#
# The fuzzer is guided: a run of SECONDS from the seed CORPUS (new inputs
# go to the scratch folder WORK) ends with more coverage than the seeds
# gave it, in edges (cov) and in features (ft), libFuzzer's measures.
set -u
fuzzer=$1 corpus=$2 work=$3 seconds=$4
shift 4
rm -rf "$work"
mkdir -p "$work"
log=$("$fuzzer" -max_total_time="$seconds" -print_final_stats=1 "$@" "$work" "$corpus" 2>&1)
status=$?
# "#228	INITED cov: 6012 ft: 12440 corp: 228/9kb ..." and "#91234	DONE   cov: ..."
measure() { sed -n "s/^#[0-9]*[[:space:]]*$1 *cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p" <<< "$log" | tail -1; }
read -r cov0 ft0 <<< "$(measure INITED)"
read -r cov1 ft1 <<< "$(measure DONE)"
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' <<< "$log")
if [ "$status" -ne 0 ] || [ -z "$cov0" ] || [ -z "$cov1" ]; then
    tail -40 <<< "$log"
    echo "FAIL: the run did not end normally (status $status)"
    exit 1
fi
echo "coverage from the seeds: cov $cov0 -> $cov1, ft $ft0 -> $ft1 in $seconds s ($runs executions)"
if [ "$cov1" -le "$cov0" ] || [ "$ft1" -le "$ft0" ]; then
    echo "FAIL: the run did not grow coverage"
    exit 1
fi
