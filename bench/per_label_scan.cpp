// The straightforward reading of the label-group path length, kept for the
// benchmark only: every examined label scans its whole label column.
#include <Rcpp.h>
#include <cmath>
#include <vector>

// [[Rcpp::export]]
double per_label_scan(Rcpp::NumericMatrix x) {
    const std::size_t n = x.nrow(), p = x.ncol();
    if (n == 0 || p <= 2) return 0;
    const double* data = x.begin();
    const double* first = data + (p - 2) * n;
    const double* second = first + n;
    double largest = Rcpp::max(x(Rcpp::_, p - 1));
    // The cast below needs a finite value. It also drops any fraction, so a largest label of 4.7
    // in the second label column gives k = 4.
    if (std::isnan(largest) || std::isinf(largest) || largest < 1) return 0;
    const unsigned k = static_cast<unsigned>(largest);
    std::vector<std::size_t> group;
    double totals[2] = {0, 0};
    for (unsigned label = 1; label <= k; ++label) {
        for (int column = 0; column < 2; ++column) {
            // The first column is examined for labels 1 to k - 2, the second for 3 to k: with k =
            // 4, labels 1 and 2, then 3 and 4. Below k = 3 nothing is added.
            if (column == 0 ? label + 2 > k : label < 3) continue;
            const double* labels = column == 0 ? first : second;
            group.clear();
            for (std::size_t r = 0; r < n; ++r)
                if (labels[r] == label) group.push_back(r);
            // Starting at 1 lets a group of no rows or one row add nothing.
            for (std::size_t j = 1; j < group.size(); ++j) {
                double squares = 0;
                for (std::size_t c = 0; c + 2 < p; ++c) {
                    double d = data[c * n + group[j]] - data[c * n + group[j - 1]];
                    squares += d * d;
                }
                totals[column] += std::sqrt(squares);
            }
        }
    }
    // Each column keeps its own total until here, since another order of additions could round
    // differently.
    return totals[0] + totals[1];
}
