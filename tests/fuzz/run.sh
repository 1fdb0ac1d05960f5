#!/usr/bin/env bash
# Runs every fuzz target of a libFuzzer build side by side for FUZZ_SECONDS
# (default 60) on its checked-in seeds and prints the executions of each.
# New inputs go to <build>/fuzz-corpus/<target>, so the checked-in corpus
# changes only when someone copies a minimised input into it; a failure
# leaves its input in <build>/fuzz-artifacts and fails the run.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build-fuzz}" && pwd)
seconds=${FUZZ_SECONDS:-60}
# The processor target writes files on every run; a memory file system keeps
# the flushes of the replace step cheap.
scratch=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch=/dev/shm; fi

declare -A max_len=([keys]=4096 [config]=1024 [processor]=66100)
targets=(keys config processor)
mkdir -p "$build/fuzz-artifacts"
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$build/fuzz-corpus/$target"
  # Absolute paths throughout: the targets change the working directory.
  TMPDIR=$scratch "$build/tests/fuzz/fuzz_$target" \
    -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=30 \
    -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$target-" \
    "$build/fuzz-corpus/$target" "$root/tests/fuzz/corpus/$target" \
    >"$build/fuzz-$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log=$build/fuzz-$target.log
  if ! wait "${pids[$i]}"; then
    failed=1
    echo "fuzz_$target FAILED; the end of $log:"
    tail -n 30 "$log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  corpus=$(find "$build/fuzz-corpus/$target" -type f | wc -l)
  printf 'fuzz_%-10s %10s executions in %s s, %s new inputs saved\n' \
    "$target" "${runs:-?}" "$seconds" "$corpus"
done
exit $failed
