#!/usr/bin/env bash
# Runs the test suite under valgrind's memcheck, with a tenth of the
# randomised repetitions; any memcheck error fails the run. Usage: bash tools/valgrind.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
install_checkout || { cat "$work/install.log"; exit 1; }

status=0
# A tenth of the randomised repetitions: memcheck runs R some 50 times slower.
TESSALINE_LIGHT_TESTS=1 R_LIBS="$work/lib" R --vanilla --slave \
  -d "valgrind --error-exitcode=42 --leak-check=no --quiet" \
  -f tools/run-tests.R >"$work/tests.log" 2>&1 || status=$?
tail -n 3 "$work/tests.log"
if [ "$status" -eq 42 ] || grep -qE "^==[0-9]+== (Invalid|Conditional|Use of uninitialised|Syscall param|Mismatched)" "$work/tests.log"; then
  grep -E -A25 "^==[0-9]+== (Invalid|Conditional|Use of uninitialised|Syscall param|Mismatched)" "$work/tests.log" | head -n 60 || true
  echo "valgrind: FAILED (memcheck errors above)"
  exit 1
fi
fail_if_tests_failed valgrind "$status" "$work/tests.log"
echo "valgrind: passed"
