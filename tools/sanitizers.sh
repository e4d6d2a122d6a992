#!/usr/bin/env bash
# Builds tessaline with AddressSanitizer and UndefinedBehaviorSanitizer into a
# temporary library and runs the test suite with gcc's ASan runtime
# preloaded. Any sanitizer report fails the run. Usage: bash tools/sanitizers.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
install_checkout "$top/tools/Makevars-sanitizers" || { cat "$work/install.log"; exit 1; }

asan=$(gcc -print-file-name=libasan.so)
status=0
LD_PRELOAD="$asan" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 R_LIBS="$work/lib" \
  Rscript tools/run-tests.R >"$work/tests.log" 2>&1 || status=$?
if grep -qE "AddressSanitizer|UndefinedBehaviorSanitizer|runtime error:" "$work/tests.log"; then
  grep -E -A30 "AddressSanitizer|UndefinedBehaviorSanitizer|runtime error:" "$work/tests.log" | head -n 60 || true
  echo "sanitizers: FAILED (report above)"
  exit 1
fi
tail -n 3 "$work/tests.log"
fail_if_tests_failed sanitizers "$status" "$work/tests.log"
echo "sanitizers: passed"
