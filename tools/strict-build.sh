#!/usr/bin/env bash
# Compiles the package with -Wall -Wextra -pedantic -Werror (Rcpp's headers
# as system headers), with gcc (the default) or clang, as the given C++
# standard or the compiler's default; any warning in the package's own code
# fails the build.
# Usage: bash tools/strict-build.sh [gcc|clang] [gnu++11|gnu++20|...]
set -euo pipefail
source "$(dirname "$0")/common.sh"
compiler=${1:-gcc}
use_compiler "$compiler"
name="strict build ($compiler${2:+, $2})"
if STRICT_STD=${2:-} install_checkout "$top/tools/Makevars-warnings-$compiler"; then
  echo "$name: passed"
else
  grep -E "warning|error" "$work/install.log" | head -n 40 || true
  echo "$name: FAILED"
  exit 1
fi
