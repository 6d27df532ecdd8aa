#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a plain
# build, and one under AddressSanitizer and UndefinedBehaviorSanitizer.
# Quiet on success: one line a step, a progress line for the tests and a
# summary at the end. A failed step prints its whole log, a failed test its
# whole output. JOBS=n sets the parallel jobs (default: one a core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=${JOBS:-$(nproc)}
summary=()
ran=0  # tests run in both builds, for the closing count

# Runs a command with its output going to a log, shown only when it fails.
logged() {
  local log=$1; shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log"
    echo "FAILED: $*"
    exit 1
  fi
}

# Prints "tests: 10% 20% ... 100%" as ctest's "n/N Test #..." lines come in.
progress() {
  awk -v label="$1" '
    BEGIN { printf "   %s:", label; fflush() }
    /^ *[0-9]+\/[0-9]+ Test +#/ {
      split($1, f, "/")
      step = int(f[1] * 10 / f[2])
      if (step > shown) { shown = step; printf " %d%%", step * 10; fflush() }
    }
    END { print "" }'
}

# The reason each skipped test gave, with the number of tests that gave it.
skip_reasons() {
  local dir=$1
  grep -A1 -E '^[^ ]+:[0-9]+: Skipped$' "$dir/Testing/Temporary/LastTest.log" 2>/dev/null |
    grep -v -E ': Skipped$|^--$' | sort | uniq -c | sed -E 's/^ *([0-9]+) /\1 skipped: /' || true
}

run_suite() {
  local label=$1 dir=$2; shift 2
  echo "== $label ($dir)"
  mkdir -p "$dir"
  local started=$SECONDS
  logged "$dir/configure.log" cmake -S . -B "$dir" -G Ninja "$@"
  logged "$dir/build.log" cmake --build "$dir" -j "$jobs"
  local warnings
  warnings=$(grep -E 'warning:' "$dir/build.log" | sort -u || true)
  if [ -n "$warnings" ]; then
    echo "   built, with warnings:"; echo "$warnings" | sed 's/^/     /'
  else
    echo "   built"
  fi

  local built=$SECONDS status=0
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" 2>&1 | tee "$dir/ctest.log" |
    progress tests || status=$?
  local result
  result=$(grep -E '^[0-9]+% tests passed' "$dir/ctest.log" || echo "no test summary")
  if [ "$status" -ne 0 ]; then
    # Everything but the lines of tests that passed: the failures in full.
    grep -v -E '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' \
      "$dir/ctest.log"
    summary+=("$label: FAILED, $result")
    return 1
  fi
  summary+=("$label: $result (build $((built - started)) s, tests $((SECONDS - built)) s)")
  local total
  total=$(sed -nE 's/.* tests failed out of ([0-9]+)$/\1/p' <<<"$result")
  ran=$((ran + ${total:-0}))
  local reasons
  reasons=$(skip_reasons "$dir")
  if [ -n "$reasons" ]; then
    while IFS= read -r line; do summary+=("    $line"); done <<<"$reasons"
  fi
}

print_summary() {
  local status=$?
  echo "== Summary"
  [ ${#summary[@]} -eq 0 ] || printf '   %s\n' "${summary[@]}"
  [ "$status" -eq 0 ] || echo "   FAILED (see above)"
}
trap print_summary EXIT

run_suite "plain build" build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIMGCONV_FRAME_CHECK=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "sanitizer build" build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON -DIMGCONV_BENCH=OFF
summary+=("ALL PASSED" "tests: $ran passed, 0 failed")
