#!/usr/bin/env bash
# Installs the checkout into a temporary library and runs the gctorture and
# leak checks against it. Usage: bash tools/memory-checks.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tarball=$(bash tools/build-tarball.sh "$work")
mkdir "$work/lib"
R CMD INSTALL --no-test-load -l "$work/lib" "$tarball" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
status=0
R_LIBS="$work/lib" Rscript tools/gctorture.R || status=1
R_LIBS="$work/lib" Rscript tools/leaks.R || status=1
exit "$status"
