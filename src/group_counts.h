// The step that every counting sort here shares: the rows counted by group
// (or by digit) become the place where each group's rows start, the groups
// one after the other in order.
#ifndef TESSALINE_GROUP_COUNTS_H
#define TESSALINE_GROUP_COUNTS_H

#include <cstddef>
#include <cstdint>

namespace tessaline {

// Turns count[0 .. size - 1] into the starts of their groups and returns
// the rows of all of them.
inline std::uint32_t counts_to_starts(std::uint32_t* count, std::size_t size) {
    std::uint32_t start = 0;
    for (std::size_t g = 0; g < size; ++g) {
        std::uint32_t c = count[g];
        count[g] = start;
        start += c;
    }
    return start;
}

}  // namespace tessaline

#endif
