# Sourced by the check scripts: moves to the top of the checkout, makes a
# temporary work folder (removed on exit), and builds and installs the
# checkout from its source tarball (tools/install-checkout.R), so that no
# build products land in the checkout.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints the path of the source tarball: the one named in TESSALINE_TARBALL,
# or a fresh one built into $work.
build_tarball() {
  Rscript "$top/tools/install-checkout.R" tarball "$work"
}

# install_checkout [MAKEVARS]: installs the tarball into $work/lib, compiled
# with the make variables of MAKEVARS if given; the log is $work/install.log.
install_checkout() {
  Rscript "$top/tools/install-checkout.R" install "$work/lib" ${1:+"$1"} >"$work/install.log" 2>&1
}

# fail_if_tests_failed NAME STATUS LOG: with a non-zero status from the test
# run, shows the failures in LOG and fails the check NAME.
fail_if_tests_failed() {
  [ "$2" -eq 0 ] && return 0
  sed -n '/══ Failed/,$p' "$3" | head -n 60 || true
  echo "$1: FAILED (tests, status $2)"
  exit 1
}

# use_compiler gcc|clang: for clang, exports CLANG and CLANGXX (clang or
# clang-14, whichever is installed), which the clang Makevars use.
use_compiler() {
  case "$1" in
    gcc) return 0 ;;
    clang)
      local suffix
      for suffix in "" -14; do
        if command -v "clang++$suffix" >/dev/null 2>&1; then
          export CLANG="clang$suffix" CLANGXX="clang++$suffix"
          return 0
        fi
      done
      echo "clang is not installed (Debian: clang)" >&2
      return 1 ;;
    *) echo "unknown compiler '$1': gcc or clang" >&2; return 1 ;;
  esac
}

# Whether this processor has AVX (Linux on x86-64): the checks whose builds
# must take the AVX way where it has it ask this.
processor_has_avx() {
  [ "$(uname -m)" = x86_64 ] && grep -qw avx /proc/cpuinfo 2>/dev/null
}
