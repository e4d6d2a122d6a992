#!/usr/bin/env bash
# Compiles the package with -Wall -Wextra -pedantic -Werror (Rcpp's headers
# as system headers), with gcc (the default) or clang; any warning in the
# package's own code fails the build.
# Usage: bash tools/strict-build.sh [gcc|clang]
set -euo pipefail
source "$(dirname "$0")/common.sh"
compiler=${1:-gcc}
use_compiler "$compiler"
if install_checkout "$top/tools/Makevars-warnings-$compiler"; then
  echo "strict build ($compiler): passed"
else
  grep -E "warning|error" "$work/install.log" | head -n 40 || true
  echo "strict build ($compiler): FAILED"
  exit 1
fi
