#!/usr/bin/env bash
# Installs the checkout into a temporary library and runs the code blocks of
# README.md against it (tools/readme-examples.R). Usage: bash tools/readme-examples.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
install_checkout || { cat "$work/install.log"; exit 1; }
R_LIBS="$work/lib" Rscript tools/readme-examples.R
