#!/usr/bin/env bash
# Compiles the package with -Wall -Wextra -pedantic -Werror (Rcpp's headers
# as system headers); any warning in the package's own code fails the build.
# Usage: bash tools/strict-build.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tarball=$(bash tools/build-tarball.sh "$work")
mkdir "$work/lib"
if R_MAKEVARS_USER="$top/tools/Makevars-warnings" \
  R CMD INSTALL --no-test-load -l "$work/lib" "$tarball" >"$work/install.log" 2>&1; then
  echo "strict build: passed"
else
  grep -E "warning|error" "$work/install.log" | head -n 40 || true
  echo "strict build: FAILED"
  exit 1
fi
