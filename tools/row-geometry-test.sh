#!/usr/bin/env bash
# Compiles tools/row-geometry-test.cpp against the package's distances
# (src/row_geometry.h) under AddressSanitizer and UndefinedBehaviorSanitizer,
# once as processors with AVX run it and once as those without, and runs
# both. Where this processor has AVX, the first build must have taken the
# AVX way, or its run would prove nothing about it; the second must never
# take it. The AVX build, compiled for the plainest x86-64, then runs
# again, without the sanitizers, under qemu as a processor without AVX
# (Westmere): it must find that the processor has none, and an AVX
# instruction reached without asking would stop it. Without qemu-x86_64
# (Debian: qemu-user) that run is left out with a note, and fails the
# check under CI.
# Usage: bash tools/row-geometry-test.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
compile() {
  # shellcheck disable=SC2086
  "${CXX:-g++}" -std=gnu++11 -O1 -g -Wall -Wextra -pedantic -Werror $1 -I src tools/row-geometry-test.cpp \
    -o "$2"
}
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
status=0
for build in avx no-avx; do
  defines=""
  [ "$build" = no-avx ] && defines=-DTESSALINE_NO_AVX
  compile "$sanitizers $defines" "$work/row-geometry-test-$build"
  if ! "$work/row-geometry-test-$build" | tee "$work/$build.log"; then
    echo "row-geometry-test: FAILED: the $build build"
    status=1
  elif [ "$build" = avx ] && processor_has_avx && ! grep -q '(with AVX)' "$work/$build.log"; then
    echo "row-geometry-test: FAILED: this processor has AVX, but the build did not take its way"
    status=1
  elif [ "$build" = no-avx ] && ! grep -q '(without AVX)' "$work/$build.log"; then
    echo "row-geometry-test: FAILED: the build without AVX took the AVX way"
    status=1
  fi
done
if [ "$(uname -m)" = x86_64 ]; then
  if command -v qemu-x86_64 >/dev/null 2>&1; then
    compile "-march=x86-64" "$work/row-geometry-test-plain"
    if qemu-x86_64 -cpu Westmere "$work/row-geometry-test-plain" >"$work/qemu.log" 2>&1; then
      cat "$work/qemu.log"
      grep -q '(without AVX (the processor has none))' "$work/qemu.log" || {
        echo "row-geometry-test: FAILED: under qemu as a processor without AVX, the AVX way was asked for"
        status=1
      }
    else
      cat "$work/qemu.log"
      echo "row-geometry-test: FAILED: under qemu as a processor without AVX"
      status=1
    fi
  elif [ "${CI:-}" = true ]; then
    echo "row-geometry-test: FAILED: qemu-x86_64 is missing, so the way of processors without AVX is not run on one"
    status=1
  else
    echo "note: qemu-x86_64 is missing (Debian: qemu-user), so the way of processors without AVX is not run on one"
  fi
fi
# On an x86-64 processor without AVX the AVX way has not run: under CI the
# check is then named as skipped rather than counted as passed.
if [ "$status" -eq 0 ] && [ "$(uname -m)" = x86_64 ] && ! processor_has_avx; then
  echo "note: this processor has no AVX, so the AVX way is not run"
  [ "${CI:-}" = true ] && exit 77
fi
exit "$status"
