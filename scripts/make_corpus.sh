#!/usr/bin/env bash
# Regenerates the seed files (seed-*) of every fuzz target's corpus under
# fuzz/corpus/<target>/ from the seeds the targets build with our own code.
# Other files there (reproducers of past findings, inputs merged in by
# scripts/fuzz.sh --merge) are kept.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-corpus
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIMGCONV_BENCH=OFF >/dev/null
targets=$(cd fuzz && ls ./*_fuzz.cpp | sed 's|^\./||; s|\.cpp$||')
# shellcheck disable=SC2086
cmake --build "$dir" -j 4 --target $targets >/dev/null
for t in $targets; do
  mkdir -p "fuzz/corpus/$t"
  rm -f "fuzz/corpus/$t"/seed-*
  "$dir/fuzz/$t" --write-seeds="fuzz/corpus/$t"
done
du -sh fuzz/corpus
