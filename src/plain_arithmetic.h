// The kernels promise the bits of plain double arithmetic: every product is
// rounded before it is added. A fused multiply-add rounds once instead, so
// the compiler must not contract a product and a sum into one, which gcc
// does by default where the processor has them (-march=native, aarch64) and
// clang does within an expression.
//
// Every kernel header includes this first. The pragma holds from where it
// first stands to the end of the file being compiled, and gcc inlines only
// between functions compiled with the same options, so all of a kernel's
// own code must come after it. clang's -ffp-contract=fast ignores it.
#ifndef TESSALINE_PLAIN_ARITHMETIC_H
#define TESSALINE_PLAIN_ARITHMETIC_H

// -ffast-math (and -Ofast) let the compiler assume that no value is NaN and
// reorder additions: the kernels' NaN tests would vanish, a NaN label then
// indexing memory, and their sums would lose the order that makes them
// exact. No pragma takes that back, so such a build is refused.
#if defined(__FAST_MATH__)
#error "tessaline cannot be compiled with -ffast-math or -Ofast: its kernels test for NaN and add in a fixed order. Compile it without that flag."
#endif

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
