// The range walk of the code rebuild's quicksort, shared by the tree-based reference and the flat
// rebuild: short ranges are sorted by selection, longer ones partitioned, and the larger part waits
// on a small stack while the smaller goes on. The order of equal weights, which fixes the codes, is
// the business of the two routines the walk is given.
#pragma once

#include <cstdint>
#include <utility>

#include "quarto/errors.h"

namespace Image {

inline constexpr std::int32_t kSelectionSortMax = 8; // ranges this short are sorted by selection
inline constexpr std::int32_t kSortStackSize =
    32; // going on with the smaller part keeps it below log2(count)

// What a partition may answer instead of its pivot's place: that the range is in its final order from
// place `end` on (relative to its first), the places before it still to be sorted as a range of
// their own; kRangeSorted for a range put in its final order as a whole.
inline constexpr std::int32_t SortedFrom(std::int32_t end) noexcept {
    return -1 - end;
}
inline constexpr std::int32_t kRangeSorted = SortedFrom(0);

// `sortShort(first, count)` sorts a range of 2 to kSelectionSortMax elements; `partition(first,
// count)` partitions a longer one and answers where its pivot ended, relative to `first`, or
// SortedFrom(end).
template <class SortShort, class Partition>
void SortRanges(std::int32_t count, SortShort&& sortShort, Partition&& partition) {
    struct CRange {
        std::int32_t first;
        std::int32_t count;
    };
    CRange stack[kSortStackSize];
    std::int32_t depth = 0;
    CRange range{0, count};
    for (;;) {
        if (range.count <= kSelectionSortMax) {
            if (range.count >= 2) sortShort(range.first, range.count);
            if (depth == 0) return;
            range = stack[--depth];
            continue;
        }
        const std::int32_t pivot = partition(range.first, range.count);
        if (pivot < 0) {
            range.count = -1 - pivot; // SortedFrom(end)
            continue;
        }
        CRange before{range.first, pivot};
        CRange after{range.first + pivot + 1, range.count - pivot - 1};
        if (before.count < after.count) std::swap(before, after);
        if (before.count >= 2) {
            Qto::Require(depth < kSortStackSize);
            stack[depth++] = before;
        }
        range = after;
    }
}

} // namespace Image
