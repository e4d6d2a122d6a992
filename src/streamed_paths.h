// The streamed strategy, for a label column whose values never decrease
// (the first label column of an edge list sorted by it): each group is one
// run of rows, the groups in label order, so neighbouring rows of a run are
// neighbours on its path, and the distances arrive in the order they are
// added in. A paths object of the shared pass (shared_pass.h).
#ifndef TESSALINE_STREAMED_PATHS_H
#define TESSALINE_STREAMED_PATHS_H

#include "plain_arithmetic.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "interrupts.h"
#include "labels.h"
#include "row_geometry.h"
#include "shared_pass.h"

namespace tessaline {

class StreamedPaths {
public:
    StreamedPaths(const double* labels, LabelRange range) : labels_(labels), range_(range), total_(0) {}

    // 0 for a row that continues the run of the row before it, kUntagged
    // for every other row.
    ROW_STEP void tag_rows(std::size_t start, std::size_t size, RowTag* tags) const {
        for (std::size_t i = 0; i < size; ++i) {
            std::size_t r = start + i;
            double before = r > 0 ? labels_[r - 1] : std::numeric_limits<double>::quiet_NaN();
            std::uint32_t g;
            bool member = range_.group(labels_[r], g);
            tags[i] = (member & (labels_[r] == before)) ? 0 : kUntagged;
        }
    }

    // The total so far, its chain of additions in a register.
    class RowTaker {
    public:
        explicit RowTaker(double total) : total_(total) {}
        ROW_STEP void take_row(const Features& f, RowTag tag, RowIndex r) {
            if (tag != kUntagged) total_ += row_distance(f, r - 1, r);
        }
        double total() const { return total_; }

    private:
        double total_;
    };
    RowTaker row_taker() const { return RowTaker(total_); }
    void rows_taken(const RowTaker& taker) { total_ = taker.total(); }

    double total(Interrupts& /* interrupts */) { return total_; }

private:
    const double* labels_;
    LabelRange range_;
    double total_;
};

}  // namespace tessaline

#endif
