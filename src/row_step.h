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

// An array that no other pointer of the function reaches, so that a loop
// writing it can run several rows side by side.
#if defined(__GNUC__)
#define NOT_ALIASED __restrict__
#else
#define NOT_ALIASED
#endif

#endif
