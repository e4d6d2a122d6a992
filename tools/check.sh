#!/usr/bin/env bash
# Builds the package, runs R CMD check --as-cran on the tarball (which runs the
# test suite, and checks the PDF manual where LaTeX is installed), fails on
# any ERROR, WARNING or NOTE, and prints the test counts as
# "N passed, N failed". Run from anywhere: bash tools/check.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
Rscript tools/install-deps.R
tarball=$(build_tarball)

# No internet here: the remote incoming checks and the clock check need it.
export _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false
if ! command -v tidy >/dev/null 2>&1; then
  echo "note: HTML Tidy is missing, so the HTML of the help pages is not validated" >&2
  export _R_CHECK_RD_VALIDATE_RD2HTML_=false
fi
# The PDF manual needs LaTeX; the times font stands in for inconsolata,
# which only the very large font collections ship.
manual=--no-manual
if command -v pdflatex >/dev/null 2>&1; then
  manual=
  export R_RD4PDF=${R_RD4PDF:-times,hyper}
else
  echo "note: pdflatex is missing, so the PDF manual is not checked" >&2
fi
status=0
(cd "$work" && R CMD check --as-cran $manual "$tarball") | tee "$work/check.log" || status=$?

rout="$work/tessaline.Rcheck/tests/testthat.Rout"
[ -f "$rout" ] || rout="$rout.fail"
counts=$(grep -Eo '\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' "$rout" 2>/dev/null | tail -n 1 || true)
if [ -z "$counts" ]; then
  [ -f "$rout" ] && tail -n 40 "$rout"
  echo "0 passed, 1 failed"
  exit 1
fi
failed=$(echo "$counts" | sed -E 's/.*FAIL ([0-9]+).*/\1/')
passed=$(echo "$counts" | sed -E 's/.*PASS ([0-9]+).*/\1/')
if grep -qE '^Status: .*(ERROR|WARNING|NOTE)' "$work/check.log"; then
  echo "R CMD check reported problems (see above)" >&2
  status=1
fi
[ "$failed" -eq 0 ] || status=1
echo "$passed passed, $failed failed"
exit "$status"
