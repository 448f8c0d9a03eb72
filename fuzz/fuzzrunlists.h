// Run lists made from fuzzer bytes, from the kind a host sends (increasing runs inside the row with
// gaps between them) to hostile ones: touching, overlapping, unordered, outside the row, without an
// end mark, or far more runs than a row can hold.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzzinput.h"
#include "quarto/hostobjects.h"

namespace Fuzz {

// A run entry: low int16 the first column, high int16 the column after the last.
inline std::int32_t MakeRunEntry(std::int32_t start, std::int32_t end) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(start)) |
                                     static_cast<std::uint32_t>(static_cast<std::uint16_t>(end)) << 16);
}

namespace detail {

// A distance of 0 to 127 columns, or with the top bit set 0 to 4064 in steps of 32, so that a few
// bytes reach across a wide row.
inline std::int32_t TakeDistance(CFuzzInput& input) {
    const std::uint8_t b = input.Take<std::uint8_t>();
    return (b & 0x80u) != 0 ? (b & 0x7F) * 32 : b;
}

// Increasing runs of at least one column inside [0, width), a gap column between neighbours.
inline void TakeTidyRuns(CFuzzInput& input, std::int32_t width, std::int32_t count,
                         std::vector<std::int32_t>& out) {
    std::int32_t position = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t start = position + TakeDistance(input) + (i == 0 ? 0 : 1);
        if (start >= width) break;
        const std::int32_t end = std::min(width, start + 1 + TakeDistance(input));
        out.push_back(MakeRunEntry(start, end));
        position = end;
    }
}

// Runs placed by signed steps from the previous end: touching, overlapping, reversed, empty or
// outside the row.
inline void TakeRoughRuns(CFuzzInput& input, std::int32_t count, std::vector<std::int32_t>& out) {
    std::int32_t position = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t start = position + input.Take<std::int8_t>();
        const std::int32_t end = start + input.Take<std::int8_t>();
        out.push_back(MakeRunEntry(start, end));
        position = end;
    }
}

inline void TakeRawEntries(CFuzzInput& input, std::int32_t count, std::vector<std::int32_t>& out) {
    for (std::int32_t i = 0; i < count; ++i) out.push_back(input.Take<std::int32_t>());
}

} // namespace detail

// Appends one list to `out`: its style and run count, then its runs, from the input. Tidy lists
// always get their end mark; the others lose it when the input says so.
inline void TakeRunList(CFuzzInput& input, std::int32_t width, std::vector<std::int32_t>& out) {
    const std::uint8_t style = input.Take<std::uint8_t>();
    const bool endMark = (style & 0x80u) == 0;
    switch (style & 3u) {
    case 0:
    case 1:
        detail::TakeTidyRuns(input, width, input.TakeInRange(0, width / 2 + 1), out);
        break;
    case 2:
        detail::TakeRoughRuns(input, input.TakeInRange(0, width + 16), out);
        break;
    default:
        detail::TakeRawEntries(input, input.TakeInRange(0, 64), out);
        break;
    }
    if (endMark || (style & 3u) < 2) out.push_back(Qto::kEndOfRuns);
}

// The entries of the list at `first` up to its end mark or `limit`; true when they are runs a host
// may send: increasing, at least one column each, inside [0, width), a gap column between
// neighbours, and ended by the end mark.
inline bool IsTidyRunList(const std::int32_t* first, const std::int32_t* limit, std::int32_t width) {
    std::int32_t position = -1; // the end of the run before, less the gap column it needs
    for (const std::int32_t* entry = first; entry < limit; ++entry) {
        if (*entry == Qto::kEndOfRuns) return true;
        const std::int32_t start = static_cast<std::int16_t>(*entry & 0xFFFF);
        const std::int32_t end = static_cast<std::int16_t>(static_cast<std::uint32_t>(*entry) >> 16);
        if (start <= position || start < 0 || end <= start || end > width) return false;
        position = end;
    }
    return false;
}

} // namespace Fuzz
