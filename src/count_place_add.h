// Count, place, add: a counting sort of a stream of rows by group, done on
// their distances. The rows of `groups` groups come in row order, each
// with its group. Counted first, every group gets its stretch of one array
// of distances, the groups one after the other in order. Then, as the rows
// come again, each row's distance to the latest row of its group goes
// straight to the next place of its group's stretch, and the array is
// finally added up from front to back, after the first place of every
// group, which measured its first row against nothing, has been set to
// zero (adding +0 leaves a total of +0 or more unchanged). The distances
// are thus added in group order and, within a group, in row order.
//
// It serves the counted strategy (a whole label column, its rows streaming
// by in the shared pass) and the buckets of a partition (in cache).
#ifndef TESSALINE_COUNT_PLACE_ADD_H
#define TESSALINE_COUNT_PLACE_ADD_H

#include "plain_arithmetic.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "interrupts.h"
#include "row_geometry.h"
#include "row_step.h"
#include "working_memory.h"

namespace tessaline {

// Turns count[0 .. size - 1] into the starts of their groups, each
// group's places rounded up to a multiple of `alignment`, and returns the
// places of all of them: the step that every counting sort here shares.
inline std::uint32_t counts_to_starts(std::uint32_t* count, std::size_t size,
                                      std::uint32_t alignment = 1) {
    std::uint32_t start = 0;
    for (std::size_t g = 0; g < size; ++g) {
        std::uint32_t c = count[g];
        count[g] = start;
        start += (c + alignment - 1) / alignment * alignment;
    }
    return start;
}

// `total` plus distances[0 .. size - 1], in that order.
inline double add_up(const double* distances, std::size_t size, double total,
                     Interrupts& interrupts) {
    in_stretches(size, 1, interrupts, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) total += distances[i];
    });
    return total;
}

// Distances added up, in this order, after the work that placed them and
// alongside the work that comes next where it can be: their chain of
// additions, each waiting on the last, then costs little beside it.
struct PendingDistances {
    PendingDistances() : at(nullptr), size(0) {}
    PendingDistances(const double* distances, std::size_t places) : at(distances), size(places) {}

    // `total` plus those not added yet, alongside nothing.
    double settle(double total, Interrupts& interrupts) {
        total = add_up(at, size, total, interrupts);
        size = 0;
        return total;
    }

    const double* at;
    std::size_t size;
};

// ---- what is kept of each group's latest row ----------------------------

// The distance of a row of group g from the group's latest row, copied
// side by side with those of the other groups at `values`, which it then
// becomes; over `ncol` feature columns, W of them as a constant unless W
// is 0.
template <std::size_t W>
struct CopiedRowStep {
    double* values;
    std::size_t ncol;

    ROW_STEP double operator()(const Features& /* f */, std::uint32_t g, RowValues row, RowIndex /* r */) const {
        const std::size_t width = W != 0 ? W : ncol;
        double* latest = values + static_cast<std::size_t>(g) * width;
        RowValues previous = {latest, 1};
        double d = distance<W>(previous, row, width);
        if (W != 0) {
            UNROLLED_LOOP
            for (std::size_t c = 0; c < W; ++c) latest[c] = row[c];
            return d;
        }
        for (std::size_t c = 0; c < width; ++c) latest[c] = row[c];
        return d;
    }
};

// Copies of the latest rows, side by side, so that the row before is never
// read from the matrix at random. A group's first row is measured against
// a row of zeros. W, unless it is 0, is the number of feature columns, a
// constant, so that the loops over a row's values unroll.
template <std::size_t W = 0>
class CopiedLatestRows {
public:
    static const bool kCopies = true;

    CopiedLatestRows(std::size_t most_groups, std::size_t ncol, Workspace& workspace)
        : ncol_(W != 0 ? W : ncol) {
        if (ncol != ncol_)
            throw std::logic_error("cmasum: copies of a compiled width for another count of feature columns");
        workspace.room(values_, most_groups * ncol_);
    }
    void reset(std::size_t groups) { std::fill(values_.get(), values_.get() + groups * ncol_, 0.0); }

    typedef CopiedRowStep<W> Step;
    Step step() {
        Step step = {values_.get(), ncol_};
        return step;
    }

    // The same copies, at the width known at run time: for a pass compiled
    // once for every width.
    typedef CopiedLatestRows<0> AnyWidth;
    CopiedRowStep<0> any_width_step() {
        CopiedRowStep<0> step = {values_.get(), ncol_};
        return step;
    }

private:
    std::size_t ncol_;
    Buffer<double> values_;
};

// The numbers of the latest rows, read again from the matrix; a group's
// first row is measured against row 0.
class NumberedLatestRows {
public:
    static const bool kCopies = false;

    NumberedLatestRows(std::size_t most_groups, const Features& /* f */, Workspace& workspace) {
        workspace.room(rows_, most_groups);
    }
    void reset(std::size_t groups) { std::fill(rows_.get(), rows_.get() + groups, RowIndex(0)); }

    // As CopiedRowStep, the group's latest row read from f by its number.
    struct Step {
        RowIndex* rows;

        ROW_STEP double operator()(const Features& f, std::uint32_t g, RowValues row, RowIndex r) const {
            return distance(matrix_row(f, follow(g, r)), row, f.ncol);
        }
        // The latest row of group g, which row r then becomes.
        ROW_STEP RowIndex follow(std::uint32_t g, RowIndex r) const {
            const RowIndex before = rows[g];
            rows[g] = r;
            return before;
        }
    };
    Step step() {
        Step step = {rows_.get()};
        return step;
    }

    typedef NumberedLatestRows AnyWidth;
    Step any_width_step() { return step(); }

private:
    Buffer<RowIndex> rows_;
};

// ---- where the distances go ----------------------------------------------

// Straight to their place, for an array that stays in cache.
class DirectPlaces {
public:
    static const std::size_t kStretchAlignment = 1;

    DirectPlaces(std::size_t /* most_groups */, Workspace& /* workspace */) {}
    void start(double* distances) { distances_ = distances; }

    // Puts distance d of group g at place `at`.
    struct Place {
        double* distances;

        ROW_STEP void operator()(std::uint32_t /* g */, std::uint32_t at, double d) const { distances[at] = d; }
    };
    Place place() {
        Place place = {distances_};
        return place;
    }

    void finish(const std::uint32_t* /* next */, std::size_t /* groups */) {}

private:
    double* distances_;
};

// Through a stage of `Lines` cache lines of distances kept in cache for
// each group and written out whole, past the caches, once it is full
// (stream_lines()): the array is far larger than the caches. Every stretch
// starts on a stage of its own.
template <std::size_t Lines>
class StagedPlaces {
public:
    enum { kStage = Lines * kLineDoubles };
    static const std::size_t kStretchAlignment = kStage;

    StagedPlaces(std::size_t most_groups, Workspace& workspace) {
        workspace.room(staged_, most_groups * kStage);
    }
    void start(double* distances) { distances_ = distances; }

    struct Place {
        double* staged;
        double* distances;

        ROW_STEP void operator()(std::uint32_t g, std::uint32_t at, double d) const {
            double* stage = staged + static_cast<std::size_t>(g) * kStage;
            stage[at % kStage] = d;
            if (at % kStage == kStage - 1) stream_lines(stage, distances + (at - (kStage - 1)), Lines);
        }
    };
    Place place() {
        Place place = {staged_.get(), distances_};
        return place;
    }

    // Writes out the start of each group's last stage, zeros after it.
    void finish(const std::uint32_t* next, std::size_t groups) {
        for (std::size_t g = 0; g < groups; ++g) {
            std::uint32_t at = next[g];
            if (at % kStage == 0) continue;
            double* stage = staged_.get() + g * kStage;
            std::fill(stage + at % kStage, stage + kStage, 0.0);
            std::memcpy(distances_ + (at - at % kStage), stage, kStage * sizeof(double));
        }
        end_streaming();
    }

private:
    Buffer<double> staged_;
    double* distances_;
};

// ---- the routine -----------------------------------------------------------

template <class Latest, class Places>
class CountPlaceAdd {
public:
    // For up to `most_groups` groups; `argument` builds the latest rows.
    template <class LatestArgument>
    CountPlaceAdd(std::size_t most_groups, const LatestArgument& argument, Workspace& workspace)
        : groups_(0), latest_(most_groups, argument, workspace), places_(most_groups, workspace) {
        // A counter for each group and one more, outside(), which then
        // holds the places of all of them.
        start_ = workspace.room(start_buffer_, most_groups + 1);
        next_ = workspace.room(next_buffer_, most_groups);
    }

    // Starts counting the rows of groups 0 .. groups - 1.
    void reset(std::size_t groups) {
        groups_ = groups;
        std::fill(start_, start_ + groups + 1, 0u);
        latest_.reset(groups);
    }

    // Counting: one more row of group g.
    ROW_STEP void count(std::uint32_t g) { ++start_[g]; }
    // The same counts, for a counting loop of the caller's, until
    // end_counting() turns them into starts; with one counter more, at
    // outside(), past every group's, on which that loop can count the rows
    // of no group without a branch: end_counting() sets it anew.
    std::uint32_t* counts() { return start_; }
    std::uint32_t outside() const { return static_cast<std::uint32_t>(groups_); }

    // Ends the counting: each group's stretch of distances follows the one
    // before, rounded up to the alignment the places need. Returns the
    // length of the array of distances.
    std::size_t end_counting() {
        start_[groups_] = counts_to_starts(start_, groups_, Places::kStretchAlignment);
        std::copy(start_, start_ + groups_, next_);
        return start_[groups_];
    }

    // The distances go to `distances`, of end_counting() places.
    void start(double* distances) {
        distances_ = distances;
        places_.start(distances);
    }

    // Takes the rows as they come, row r of group g with feature values
    // `row`, of the matrix with features f. A copy of the pointers it
    // needs, for a local of the row loop, where they stay in registers: a
    // streaming store (stream_line()), which the compiler takes to write
    // anywhere in memory, would have them read again from memory after
    // every row otherwise. (Shuffled pair tables of one feature column,
    // side by side: 12 % faster.)
    class Taker {
    public:
        Taker(typename Latest::Step step, typename Places::Place place, std::uint32_t* next)
            : step_(step), place_(place), next_(next) {}
        ROW_STEP void take(const Features& f, std::uint32_t g, RowValues row, RowIndex r) const {
            place(g, step_(f, g, row, r));
        }
        // take() in two steps, for a pass that measures the distances of
        // many rows at once: the latest row of group g, which row r then
        // becomes, where the latest rows are numbers; then the distance
        // of group g's next row.
        ROW_STEP RowIndex follow(std::uint32_t g, RowIndex r) const { return step_.follow(g, r); }
        ROW_STEP void place(std::uint32_t g, double d) const { place_(g, next_[g]++, d); }

    private:
        typename Latest::Step step_;
        typename Places::Place place_;
        std::uint32_t* next_;
    };
    // After start().
    Taker taker() { return Taker(latest_.step(), places_.place(), next_); }
    // As taker(), the latest rows taken at the width known at run time
    // (Latest::AnyWidth).
    typedef typename CountPlaceAdd<typename Latest::AnyWidth, Places>::Taker AnyWidthTaker;
    AnyWidthTaker any_width_taker() { return AnyWidthTaker(latest_.any_width_step(), places_.place(), next_); }

    // After the last row: the distances, places() of them, to be added
    // up in this order.
    const double* ready() {
        places_.finish(next_, groups_);
        for (std::size_t g = 0; g < groups_; ++g)
            if (next_[g] != start_[g]) distances_[start_[g]] = 0.0;
        return distances_;
    }
    std::size_t places() const { return start_[groups_]; }

    // `total` plus the distances, added in group order.
    double add(double total, Interrupts& interrupts) { return add_up(ready(), places(), total, interrupts); }

private:
    std::size_t groups_;
    Latest latest_;
    Places places_;
    Buffer<std::uint32_t> start_buffer_;
    Buffer<std::uint32_t> next_buffer_;
    std::uint32_t* start_;
    std::uint32_t* next_;
    double* distances_;
};

}  // namespace tessaline

#endif
