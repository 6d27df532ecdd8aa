#!/usr/bin/env bash
# Builds the five sample programs and runs each on the bundled sample
# fingerprint: BMP to WSQ and back, BMP to JP2 at a rate and at a quality,
# and JP2 back to BMP. Outputs go to out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target Daskel Fennow Gorlith Harrowel Istrune

bin=build/Samples
sample=Samples/data/fingerprint.bmp
mkdir -p out

# Each program waits for a key after its banner; a newline on standard
# input answers it. Status 1 is success for all but Daskel (0).
step() {
  local want=$1; shift
  echo "==> $*"
  local status=0
  printf '\n' | "$@" || status=$?
  if [ "$status" -ne "$want" ]; then
    echo "failed with status $status" >&2
    exit 1
  fi
  echo
}

step 1 "$bin/Gorlith" "$sample" 0.75 out/fingerprint.wsq
step 1 "$bin/Istrune" out/fingerprint.wsq out/fingerprint_from_wsq.bmp
step 1 "$bin/Fennow" "$sample" 0.1 out/fingerprint.jp2
step 1 "$bin/Harrowel" "$sample" 40 out/fingerprint_q40.jp2
step 0 "$bin/Daskel" out/fingerprint.jp2 out/fingerprint_from_jp2.bmp

echo "Input:   $sample ($(stat -c %s "$sample") bytes)"
for f in out/fingerprint.wsq out/fingerprint_from_wsq.bmp out/fingerprint.jp2 \
         out/fingerprint_q40.jp2 out/fingerprint_from_jp2.bmp; do
  echo "Output:  $f ($(stat -c %s "$f") bytes)"
done
