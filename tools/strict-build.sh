#!/usr/bin/env bash
# Compiles the package with -Wall -Wextra -pedantic -Werror (Rcpp's headers
# as system headers); any warning in the package's own code fails the build.
# Usage: bash tools/strict-build.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
if install_checkout "$top/tools/Makevars-warnings"; then
  echo "strict build: passed"
else
  grep -E "warning|error" "$work/install.log" | head -n 40 || true
  echo "strict build: FAILED"
  exit 1
fi
