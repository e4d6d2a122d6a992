#!/usr/bin/env bash
# Builds tessaline with AddressSanitizer and UndefinedBehaviorSanitizer, with
# gcc (the default) or clang, into a temporary library and runs the test
# suite with that compiler's ASan runtime preloaded into R. Any sanitizer
# report fails the run. Usage: bash tools/sanitizers.sh [gcc|clang]
set -euo pipefail
source "$(dirname "$0")/common.sh"
compiler=${1:-gcc}
use_compiler "$compiler"
if [ "$compiler" = clang ]; then
  runtime=$("$CLANG" -print-file-name="libclang_rt.asan-$(uname -m).so")
else
  runtime=$(gcc -print-file-name=libasan.so)
fi
if [ ! -f "$runtime" ]; then
  echo "sanitizers ($compiler): the ASan runtime is missing (Debian: libasan8 for gcc, libclang-rt-14-dev for clang)"
  exit 1
fi
install_checkout "$top/tools/Makevars-sanitizers-$compiler" || { cat "$work/install.log"; exit 1; }

status=0
LD_PRELOAD="$runtime" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 R_LIBS="$work/lib" \
  Rscript tools/run-tests.R >"$work/tests.log" 2>&1 || status=$?
if grep -qE "AddressSanitizer|UndefinedBehaviorSanitizer|runtime error:" "$work/tests.log"; then
  grep -E -A30 "AddressSanitizer|UndefinedBehaviorSanitizer|runtime error:" "$work/tests.log" | head -n 60 || true
  echo "sanitizers ($compiler): FAILED (report above)"
  exit 1
fi
tail -n 3 "$work/tests.log"
fail_if_tests_failed "sanitizers ($compiler)" "$status" "$work/tests.log"
echo "sanitizers ($compiler): passed"
