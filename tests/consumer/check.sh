#!/usr/bin/env bash
# Builds the consumer program the ways another project would and checks that
# each prints the digests of the project's own build:
#   - add_subdirectory of the sources, with the compiler's default standard
#     and -march=native (the library must still round as specified);
#   - find_package of an installed package, static and shared (the shared
#     library unoptimised: the results do not depend on the optimisation);
#   - pkg-config with the C compiler, static and shared.
# Also checks the notice text (a setting holding a ';' and quotes builds and
# is returned as set; the default is kept) and the installed shared library:
# its SONAME and that it exports exactly the functions of imgconv.h.
# Usage: check.sh SOURCE_DIR PROJECT_BUILD_DIR WORK_DIR REFERENCE_PROGRAM
set -euo pipefail
src=$1 project_build=$2 work=$3 reference=$4
here=$src/tests/consumer
jobs=${CONSUMER_JOBS:-4}
# The notice as a C string: the default, and one that a list or a
# definition on the command line would break.
default_notice='\nCopyright \xA9 Kelmar Inc. All rights reserved.\nVANTRO Image Library 1.3.0\n'
odd_notice='\nCopyright \xA9 Kelmar Inc.; all rights "x" reserved.\nVANTRO Image Library 1.3.0\n'
exports="BMP2JP2K BMP2JP2KQ BMP2RAW CopyrightImg JP2K2BMP RAW2BMP RAW2WSQ ResizeIMG RotateIMG WSQ2RAW free_VANTRO_mem"

rm -rf "$work"
mkdir -p "$work"
log=$work/log.txt
step() { echo "== $*" >>"$log"; }
quiet() { "$@" >>"$log" 2>&1 || { echo "failed: $*"; tail -n 40 "$log"; exit 1; }; }
cmake_build() { quiet cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release "${@:3}"; quiet cmake --build "$2" -j "$jobs"; }

expected=$("$reference") || { echo "the reference consumer failed"; exit 1; }
failures=0
check_notice() {
  local name=$1 text=$2 program=$3
  if cmp -s <(printf "$text") <("$program" notice); then echo "$name: notice as set"; else
    echo "$name: notice differs: $("$program" notice | od -c | head -n 3)"; failures=$((failures + 1)); fi
}
compare() {
  local name=$1 got
  got=$("${@:2}") || { echo "$name: the consumer failed"; failures=$((failures + 1)); return; }
  if [ "$got" = "$expected" ]; then
    echo "$name: same digests"
  else
    echo "$name: different digests"; echo "  expected: ${expected//$'\n'/ }"; echo "  got:      ${got//$'\n'/ }"
    failures=$((failures + 1))
  fi
}

step "add_subdirectory, default standard, -march=native"
cmake_build "$here" "$work/subdir" -DIMGCONV_SOURCE_DIR="$src" \
  -DCMAKE_C_FLAGS=-march=native -DCMAKE_CXX_FLAGS=-march=native -DIMGCONV_NOTICE="$odd_notice"
compare "add_subdirectory (-march=native)" "$work/subdir/consumer"
check_notice "add_subdirectory" "$odd_notice" "$work/subdir/consumer"

step "static package, installed from the project's build"
quiet cmake --install "$project_build" --prefix "$work/static"
step "shared package, the library built alone, unoptimised"
cmake_build "$src/library" "$work/shared-build" -DBUILD_SHARED_LIBS=ON -DCMAKE_BUILD_TYPE=Debug
quiet cmake --install "$work/shared-build" --prefix "$work/shared"

for kind in static shared; do
  prefix=$work/$kind
  step "find_package, $kind"
  cmake_build "$here" "$work/find-$kind" -DCMAKE_PREFIX_PATH="$prefix"
  compare "find_package ($kind)" "$work/find-$kind/consumer"
  if [ "$kind" = shared ]; then
    check_notice "library built alone" "$default_notice" "$work/find-$kind/consumer"
  fi

  step "pkg-config, $kind"
  pcdir=$(dirname "$(find "$prefix" -name imgconv.pc)")
  flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs imgconv)
  quiet ${CC:-gcc} "$here/main.c" $flags -o "$work/pc-$kind"
  libdir=$(dirname "$(find "$prefix" -name 'libimgconv.*' | head -n 1)")
  compare "pkg-config ($kind)" env LD_LIBRARY_PATH="$libdir" "$work/pc-$kind"
done

so=$(find "$work/shared" -name 'libimgconv.so.*.*.*')
soname=$(objdump -p "$so" | awk '$1 == "SONAME" { print $2 }')
if [ "$soname" = "libimgconv.so.1" ]; then echo "shared library: SONAME $soname"; else
  echo "shared library: SONAME '$soname', expected libimgconv.so.1"; failures=$((failures + 1)); fi
defined=$(nm -D --defined-only "$so" | awk '{ print $3 }' | LC_ALL=C sort | tr '\n' ' ')
want=$(echo $exports | tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' ')
if [ "$defined" = "$want" ]; then echo "shared library: exports exactly the 11 functions"; else
  echo "shared library exports: $defined"; echo "expected: $want"; failures=$((failures + 1)); fi

exit $((failures > 0))
