// The exact pass, kept for the benchmark only: what any exact cmasum() must
// at least do, on rows already in label order. Every double of x is read
// once, in row order; each row's distance to the row before it is formed
// and added, in row order, into one total per label column: added where the
// row continues its label's run, and 0 added where it does not, picked
// without a branch, so that neither chain of additions waits on a
// mispredicted one.
#include <Rcpp.h>
#include <cmath>

// [[Rcpp::export]]
double exact_pass(Rcpp::NumericMatrix x) {
    const std::size_t n = x.nrow(), p = x.ncol();
    if (n < 2 || p < 3) return 0;
    const std::size_t features = p - 2;
    const double* data = x.begin();
    const double* first = data + features * n;
    const double* second = first + n;
    double totals[2] = {0, 0};
    for (std::size_t r = 1; r < n; ++r) {
        double squares = 0;
        for (std::size_t c = 0; c < features; ++c) {
            double d = data[c * n + r] - data[c * n + r - 1];
            squares += d * d;
        }
        const double added[2] = {0.0, std::sqrt(squares)};
        totals[0] += added[first[r] == first[r - 1]];
        totals[1] += added[second[r] == second[r - 1]];
    }
    return totals[0] + totals[1];
}
