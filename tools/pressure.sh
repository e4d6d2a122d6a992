#!/usr/bin/env bash
# Installs the checkout into a temporary library and runs the calls under
# address-space limits and interrupts (tools/pressure.R) against it.
# Usage: bash tools/pressure.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
install_checkout || { cat "$work/install.log"; exit 1; }
R_LIBS="$work/lib" Rscript tools/pressure.R
