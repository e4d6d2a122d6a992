#!/usr/bin/env bash
# Builds the package, runs R CMD check --as-cran on the tarball (which runs the
# test suite, checks the PDF manual where LaTeX is installed and the markdown
# files where pandoc is), fails on any ERROR, WARNING or NOTE, and prints the
# test counts as "N passed, N failed". With CI=true a missing tool fails the
# check instead of leaving its part out. Run from anywhere: bash tools/check.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
Rscript tools/install-deps.R
tarball=$(build_tarball)

# A check that a missing tool leaves out: a note, or under CI a failure.
tools_missing=false
left_out() {
  if [ "${CI:-}" = true ]; then
    echo "FAILED: $1" >&2
    tools_missing=true
  else
    echo "note: $1" >&2
  fi
}

# No internet here: the remote incoming checks and the clock check need it.
export _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false
if ! command -v tidy >/dev/null 2>&1; then
  left_out "HTML Tidy is missing, so the HTML of the help pages is not validated"
  export _R_CHECK_RD_VALIDATE_RD2HTML_=false
fi
# The PDF manual needs LaTeX; the times font stands in for inconsolata,
# which only the very large font collections ship.
manual=--no-manual
if command -v pdflatex >/dev/null 2>&1; then
  manual=
  export R_RD4PDF=${R_RD4PDF:-times,hyper}
else
  left_out "pdflatex is missing, so the PDF manual is not checked"
fi
# R CMD check has no switch for its markdown check: without pandoc it
# reports that NEWS.md cannot be checked, as a NOTE. That NOTE alone, in
# those words, is accepted then; any other NOTE still fails the check.
# (R quotes the names with plain or typographic quotes, by locale.)
pandoc_note="^Files [^ ]+README\\.md[^ ]+ or [^ ]+NEWS\\.md[^ ]+ cannot be checked without [^ ]+pandoc[^ ]+ being installed\\.$"
if ! command -v pandoc >/dev/null 2>&1; then
  left_out "pandoc is missing, so NEWS.md is not checked"
  pandoc_note_allowed=true
else
  pandoc_note_allowed=false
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
# The only NOTE is the missing-pandoc one: the line after the check that
# noted it is that message and nothing else.
only_pandoc_note() {
  pandoc_note=$pandoc_note awk '
    BEGIN { note = ENVIRON["pandoc_note"] }
    /^\* .* \.\.\. NOTE$/ { notes++; inside = 1; next }
    /^\* / { inside = 0 }
    inside && NF { lines++; if ($0 ~ note) matched++ }
    END { exit !(notes == 1 && lines == 1 && matched == 1) }
  ' "$work/check.log"
}
if grep -qE '^Status: .*(ERROR|WARNING)' "$work/check.log"; then
  echo "R CMD check reported problems (see above)" >&2
  status=1
elif grep -qE '^Status: .*NOTE' "$work/check.log"; then
  if [ "$pandoc_note_allowed" = true ] && grep -qx 'Status: 1 NOTE' "$work/check.log" && only_pandoc_note; then
    echo "note: the one NOTE is the missing pandoc; accepted" >&2
  else
    echo "R CMD check reported problems (see above)" >&2
    status=1
  fi
fi
[ "$failed" -eq 0 ] || status=1
[ "$tools_missing" = false ] || status=1
echo "$passed passed, $failed failed"
exit "$status"
