#!/usr/bin/env bash
# Runs the test suite under valgrind's memcheck, with a tenth of the
# randomised repetitions; any memcheck error fails the run, and so does
# memory definitely lost at exit, which R itself never is, so no
# suppression list is needed. Usage: bash tools/valgrind.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
install_checkout || { cat "$work/install.log"; exit 1; }

status=0
# A tenth of the randomised repetitions: memcheck runs R some 50 times slower.
TESSALINE_LIGHT_TESTS=1 R_LIBS="$work/lib" R --vanilla --slave \
  -d "valgrind --error-exitcode=42 --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite --num-callers=30 --quiet" \
  -f tools/run-tests.R >"$work/tests.log" 2>&1 || status=$?
tail -n 3 "$work/tests.log"
problem="^==[0-9]+== (Invalid|Conditional|Use of uninitialised|Syscall param|Mismatched|[0-9,]+ bytes in [0-9,]+ blocks are definitely lost)"
if [ "$status" -eq 42 ] || grep -qE "$problem" "$work/tests.log"; then
  grep -E -A25 "$problem" "$work/tests.log" | head -n 60 || true
  echo "valgrind: FAILED (memcheck errors above)"
  exit 1
fi
fail_if_tests_failed valgrind "$status" "$work/tests.log"
echo "valgrind: passed"
