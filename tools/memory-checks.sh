#!/usr/bin/env bash
# Installs the checkout into a temporary library and runs the gctorture and
# leak checks against it. Usage: bash tools/memory-checks.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
install_checkout || { cat "$work/install.log"; exit 1; }
status=0
R_LIBS="$work/lib" Rscript tools/gctorture.R || status=1
R_LIBS="$work/lib" Rscript tools/leaks.R || status=1
exit "$status"
