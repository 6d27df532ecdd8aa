#!/usr/bin/env bash
# Builds the fuzz targets for libFuzzer with clang (library and harness
# instrumented, under ASan and UBSan) and runs each for SECONDS (default 60)
# from a copy of its corpus under fuzz/corpus/<target>/, JOBS at a time.
#
#   scripts/fuzz.sh [SECONDS] [TARGET[:RUNS]...] [--merge] [--jobs=N] [--ci]
#
# TARGET:RUNS stops that target after RUNS executions instead (SECONDS then
# only bounds it when given).
# --merge  adds the inputs that reached new coverage to fuzz/corpus/<target>/
# --jobs=N runs N targets at once (default 3)
# --ci     4 at a time, no merge
# Prints one table (target, executions, executions a second, coverage in
# edges, findings) and exits non-zero when any target found something; the
# reproducers are kept in $FUZZ_DIR/run/<target>/ (FUZZ_DIR defaults to
# build-fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=
jobs=3
merge=0
targets=()
for a in "$@"; do
  case $a in
    --merge) merge=1 ;;
    --jobs=*) jobs=${a#--jobs=} ;;
    --ci) jobs=4; merge=0 ;;
    [0-9]*) seconds=$a ;;
    -*) echo "unknown option $a" >&2; exit 2 ;;
    *) targets+=("${a%.cpp}") ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(cd fuzz && ls ./*_fuzz.cpp | sed 's|^\./||; s|\.cpp$||')
fi
declare -A runs
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if [[ $t == *:* ]]; then
    runs[${t%%:*}]=${t#*:}
    targets[$i]=${t%%:*}
  fi
done

bash scripts/deps.sh
dir=${FUZZ_DIR:-build-fuzz}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSANITIZE=ON -DIMGCONV_LIBFUZZER=ON -DIMGCONV_TESTS=OFF -DIMGCONV_BENCH=OFF >/dev/null
cmake --build "$dir" -j 4 --target "${targets[@]}" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_one() {
  local t=$1 work=$dir/run/$1
  rm -rf "$work"
  mkdir -p "$work/corpus"
  if [ -d "fuzz/corpus/$t" ]; then cp "fuzz/corpus/$t"/* "$work/corpus/" 2>/dev/null || true; fi
  # A finding stops the run; -timeout catches an input that hangs.
  local limit=(-max_total_time="${seconds:-60}")
  if [ -n "${runs[$t]:-}" ]; then limit=(-runs="${runs[$t]}" -max_total_time="${seconds:-0}"); fi
  "$dir/fuzz/$t" "$work/corpus" "${limit[@]}" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/" >"$work/log" 2>&1 || true
  if [ "$merge" -eq 1 ]; then
    mkdir -p "fuzz/corpus/$t"
    "$dir/fuzz/$t" -merge=1 "fuzz/corpus/$t" "$work/corpus" >"$work/merge.log" 2>&1 || true
  fi
}

pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
wait

status=0
printf '%-26s %14s %10s %8s %9s\n' target executions 'execs/s' edges findings
for t in "${targets[@]}"; do
  work=$dir/run/$t
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -1)
  edges=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1 | sed 's/cov: //')
  # Slow units are not counted: on a loaded machine a stall of the whole
  # process shows as one; an input that hangs shows as a timeout.
  findings=$(find "$work" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | wc -l)
  if [ -z "$execs" ]; then findings=$((findings > 0 ? findings : 1)); fi  # did not finish cleanly
  [ "$findings" -eq 0 ] || status=1
  printf '%-26s %14s %10s %8s %9s\n' "$t" "${execs:--}" "${rate:--}" "${edges:--}" "$findings"
done
[ "$status" -eq 0 ] || echo "findings: see $dir/run/<target>/ (log and reproducers)" >&2
exit $status
