#!/usr/bin/env bash
# Builds tessaline with AddressSanitizer and UndefinedBehaviorSanitizer, with
# gcc (the default) or clang, into a temporary library and runs the test
# suite with that compiler's ASan runtime preloaded into R, its leak checker
# on. Any sanitizer report fails the run, and so does any leak allocated
# from the package's own code; leaks of other programs that R starts (the
# shell, sed) are listed and ignored. A build that the sanitizers did not
# instrument fails too, since its run would prove nothing.
# Usage: bash tools/sanitizers.sh [gcc|clang]
set -euo pipefail
source "$(dirname "$0")/common.sh"
compiler=${1:-gcc}
name="sanitizers ($compiler)"
use_compiler "$compiler"
if [ "$compiler" = clang ]; then
  runtime=$("$CLANG" -print-file-name="libclang_rt.asan-$(uname -m).so")
else
  runtime=$(gcc -print-file-name=libasan.so)
fi
if [ ! -f "$runtime" ]; then
  echo "$name: the ASan runtime is missing (Debian: libasan8 for gcc, libclang-rt-14-dev for clang)"
  exit 1
fi
install_checkout "$top/tools/Makevars-sanitizers-$compiler" || { cat "$work/install.log"; exit 1; }
library="$work/lib/tessaline/libs/tessaline.so"
# The symbols go to a file first: under pipefail, grep -q leaving at the
# first match would fail the pipe with nm's broken pipe.
nm -D "$library" >"$work/symbols"
for hook in __asan_report_load8 __ubsan_handle_; do
  if ! grep -q "$hook" "$work/symbols"; then
    echo "$name: FAILED (the build is not instrumented: no $hook in $(basename "$library"))"
    exit 1
  fi
done
# The gcc build measures distances as processors without AVX do
# (tools/Makevars-sanitizers-gcc), the clang build with AVX where this
# processor has it: between them, both ways run the whole suite. Judged
# from the machine code, which neither a stripped library nor a renamed
# function hides.
objdump -d --no-show-raw-insn "$library" >"$work/code"
if [ "$compiler" = gcc ] && grep -q "%ymm" "$work/code"; then
  echo "$name: FAILED (the build holds AVX code, so the way without it goes untested)"
  exit 1
fi
if [ "$compiler" = clang ] && processor_has_avx && ! grep -q "%ymm" "$work/code"; then
  echo "$name: FAILED (the build holds no AVX code, so the AVX way goes untested)"
  exit 1
fi

status=0
mkdir "$work/reports"
# Each process writes its reports to a file of its own; leaks are judged
# from those files below, not by the exit status.
LD_PRELOAD="$runtime" \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:log_path="$work/reports/asan" \
  LSAN_OPTIONS=exitcode=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 R_LIBS="$work/lib" \
  Rscript tools/run-tests.R >"$work/tests.log" 2>&1 || status=$?
cat "$work/reports"/* >"$work/reports.log" 2>/dev/null || true
if grep -qE "ERROR: AddressSanitizer|UndefinedBehaviorSanitizer|runtime error:" "$work/tests.log" "$work/reports.log"; then
  grep -h -E -A30 "ERROR: AddressSanitizer|UndefinedBehaviorSanitizer|runtime error:" "$work/tests.log" \
    "$work/reports.log" | head -n 60 || true
  echo "$name: FAILED (report above)"
  exit 1
fi
# A leak report is a block that starts "Direct leak" or "Indirect leak" and
# ends at a blank line; one with a frame in the package is the package's.
own_leaks=$(awk '/^(Direct|Indirect) leak/ { block = $0; inside = 1; next }
  inside && NF == 0 { if (block ~ /tessaline/) print block "\n"; inside = 0; next }
  inside { block = block "\n" $0 }' "$work/reports.log")
if [ -n "$own_leaks" ]; then
  head -n 60 <<<"$own_leaks"
  echo "$name: FAILED (memory leaked from the package's code, above)"
  exit 1
fi
other=$(grep -c -E "^(Direct|Indirect) leak" "$work/reports.log" || true)
[ "$other" -eq 0 ] || echo "$name: $other leak reports without a frame in the package (other programs), ignored"
tail -n 3 "$work/tests.log"
fail_if_tests_failed "$name" "$status" "$work/tests.log"
echo "$name: passed"
