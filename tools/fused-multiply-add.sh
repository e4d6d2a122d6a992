#!/usr/bin/env bash
# Builds tessaline with gcc (the default) or clang free to fuse multiply-adds
# on this processor (tools/Makevars-fma-*) and runs the test suite, whose
# bit-for-bit comparisons with plain double arithmetic then fail unless the
# kernels keep the compiler from fusing. Skipped, with a note and exit status
# 77, where the processor has no fused multiply-add. First of all it checks
# that a build with -ffast-math, which no pragma can make exact, is refused.
# Usage: bash tools/fused-multiply-add.sh [gcc|clang]
set -euo pipefail
source "$(dirname "$0")/common.sh"
compiler=${1:-gcc}
use_compiler "$compiler"
name="fused multiply-add ($compiler)"
cxx=g++
[ "$compiler" = clang ] && cxx=$CLANGXX
# Compiling a kernel with -ffast-math must stop with the package's message.
includes=$(Rscript -e 'cat(paste0("-I", c(R.home("include"), system.file("include", package = "Rcpp"))))')
if "$cxx" -ffast-math -fsyntax-only $includes src/cmasum.cpp \
  >"$work/fast-math.log" 2>&1 || ! grep -q "cannot be compiled with -ffast-math" "$work/fast-math.log"; then
  head -n 20 "$work/fast-math.log"
  echo "$name: FAILED (a build with -ffast-math is not refused)"
  exit 1
fi
# Output goes to files before grep looks at it: under pipefail, grep -q
# leaving at the first match would fail the pipe with a broken pipe.
"$cxx" -march=native -dM -E -x c++ /dev/null >"$work/native.h"
if ! grep -q '__FMA__' "$work/native.h"; then
  echo "$name: skipped, this processor has no fused multiply-add"
  exit 77
fi
# The flags must let the compiler fuse a sum of squares like the kernels',
# or the run would prove nothing.
flags=$(sed -n 's/^FMA = //p' "$top/tools/Makevars-fma-$compiler")
cat >"$work/probe.cpp" <<'PROBE'
double sum_of_squares(const double* x, const double* y, long n, long stride) {
    double s = 0;
    for (long c = 0; c < n; ++c) {
        double d = x[c * stride] - y[c * stride];
        s += d * d;
    }
    return s;
}
PROBE
"$cxx" $flags -S -o "$work/probe.s" "$work/probe.cpp"
if ! grep -qiE 'vfmadd|fmadd' "$work/probe.s"; then
  echo "$name: FAILED ($cxx $flags does not fuse a multiply-add)"
  exit 1
fi
install_checkout "$top/tools/Makevars-fma-$compiler" || { cat "$work/install.log"; exit 1; }
status=0
R_LIBS="$work/lib" Rscript tools/run-tests.R >"$work/tests.log" 2>&1 || status=$?
tail -n 3 "$work/tests.log"
fail_if_tests_failed "$name" "$status" "$work/tests.log"
echo "$name: passed"
