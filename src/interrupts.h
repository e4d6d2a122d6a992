// R only takes note of a user interrupt (Ctrl-C); code that runs long must
// look for one itself. The kernels' long loops report the work they have
// done and look every kWorkBetweenInterruptChecks values read, a few
// milliseconds of work: a look costs about a microsecond, a call then stops
// well within a tenth of a second of the interrupt. A pending interrupt
// throws Rcpp's interrupt exception, which unwinds the call, its working
// memory included, and which the entry point hands on to R.
#ifndef TESSALINE_INTERRUPTS_H
#define TESSALINE_INTERRUPTS_H

#include <Rcpp.h>

#include <algorithm>
#include <cstddef>

namespace tessaline {

const std::size_t kWorkBetweenInterruptChecks = std::size_t(1) << 22;

// Rows of a long loop taken between two reports of the work done.
const std::size_t kRowsBetweenReports = std::size_t(1) << 16;

class Interrupts {
public:
    Interrupts() : work_(0) {}

    // `rows` more rows done, reading `values_a_row` values of each.
    void done(std::size_t rows, std::size_t values_a_row = 1) {
        work_ += rows * values_a_row;
        if (work_ >= kWorkBetweenInterruptChecks) {
            work_ = 0;
            Rcpp::checkUserInterrupt();
        }
    }

private:
    std::size_t work_;
};

// Calls step(from, to) on consecutive stretches [from, to) of 0 .. rows - 1,
// reporting the work of each: the shape of every long loop over rows.
template <class Step>
void in_stretches(std::size_t rows, std::size_t values_a_row, Interrupts& interrupts, Step step) {
    for (std::size_t from = 0; from < rows; from += kRowsBetweenReports) {
        const std::size_t to = std::min(rows, from + kRowsBetweenReports);
        step(from, to);
        interrupts.done(to - from, values_a_row);
    }
}

}  // namespace tessaline

#endif
