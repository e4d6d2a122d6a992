// The floor of one pass over the data, kept for the benchmark only: every
// double of x read once, in storage order, into eight independent sums so
// that the additions never wait on each other.
#include <Rcpp.h>

// [[Rcpp::export]]
double stream_floor(Rcpp::NumericMatrix x) {
    const double* v = x.begin();
    const std::size_t size = static_cast<std::size_t>(x.nrow()) * x.ncol();
    double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8)
        for (int j = 0; j < 8; ++j) s[j] += v[i + j];
    for (; i < size; ++i) s[0] += v[i];
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}
