#!/usr/bin/env bash
# Builds the source tarball of the checkout into the folder given as $1 and
# prints its path; shared by the check scripts so that no build products land
# in the checkout.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$1
(cd "$out" && R CMD build --no-manual "$top" >build.log 2>&1) || { cat "$out/build.log" >&2; exit 1; }
ls "$out"/tessaline_*.tar.gz
