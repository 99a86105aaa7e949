#!/usr/bin/env bash
# Runs every fuzz target of build/fuzz over its committed seed corpus (fuzz/corpus/).
#   tools/fuzz.sh check      the corpus, then a fixed number of new inputs each (make test)
#   tools/fuzz.sh SECONDS    SECONDS of fuzzing each (make fuzz); what it finds new is kept
#                            in build/fuzz/work/corpus, crashes in build/fuzz/work/artifacts
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-check}
work=build/fuzz/work
mkdir -p "$work/artifacts"
# New inputs each target tries in a check: fewer where one input costs more.
declare -A checkRuns=([request]=500 [multipart]=1000 [json]=2000 [markdown]=1000 [import]=300)
status=0
for target in request multipart json markdown import; do
  if [ "$mode" = check ]; then
    found=$(mktemp -d)
    args=(-runs="${checkRuns[$target]}" -max_len=16384)
  else
    found="$work/corpus/$target"
    mkdir -p "$found"
    args=(-max_total_time="$mode")
  fi
  echo "fuzz $target (${args[*]})"
  if ! build/fuzz/fuzz/fuzz_"$target" "${args[@]}" -timeout=20 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/$target-" "$found" "fuzz/corpus/$target" >"$work/$target.log" 2>&1; then
    tail -40 "$work/$target.log"
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$work/$target.log" || true
  if [ "$mode" = check ]; then rm -rf "$found"; fi
done
exit $status
