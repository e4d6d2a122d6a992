// ROW_STEP marks a step taken once per row: it must be inlined into the
// row loop, since a call per row costs more than the step itself.
#ifndef TESSALINE_ROW_STEP_H
#define TESSALINE_ROW_STEP_H

#if defined(__GNUC__)
#define ROW_STEP inline __attribute__((always_inline))
#else
#define ROW_STEP inline
#endif

// OUT_OF_LINE marks a function that templates of every width call, kept
// out of line so that it is compiled once, not once for each width.
#if defined(__GNUC__)
#define OUT_OF_LINE __attribute__((noinline))
#else
#define OUT_OF_LINE
#endif

// Unrolls the loop after it, four values at a time, over the values of a
// row whose count is a constant: gcc at -O2 leaves such loops rolled, a
// count, a compare and a branch for each value. (Shuffled pair tables and
// edge lists with three to sixteen feature columns, side by side: 5 to
// 15 % faster; unrolled in full, no faster, and the installed library
// 200 KB larger with its debugging information.) Only where the count is
// a constant: a loop over a count known at run time would take code for
// its remainder everywhere it is inlined.
#if defined(__clang__)
#define UNROLLED_LOOP _Pragma("unroll 4")
#elif defined(__GNUC__) && __GNUC__ >= 8
#define UNROLLED_LOOP _Pragma("GCC unroll 4")
#else
#define UNROLLED_LOOP
#endif

// An array that no other pointer of the function reaches, so that a loop
// writing it can run several rows side by side.
#if defined(__GNUC__)
#define NOT_ALIASED __restrict__
#else
#define NOT_ALIASED
#endif

#endif
