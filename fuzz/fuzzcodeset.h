// A code set made from fuzzer bytes: either a stored code-table block as it stands (the seeds carry
// real ones), or the rebuild of fuzzed statistics, which gives complete prefix codes, so that any bits
// decode; when the top bit of the last predictor is set, a few symbols are given up to the escape,
// which makes the codes incomplete.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "fuzzinput.h"
#include "huffmancodetable.h"
#include "coderebuild.h"

namespace Fuzz {

namespace detail {

// Counts that fall off with the distance from a fuzzed peak at a fuzzed slope; a slope of 0 leaves
// every symbol the same count.
inline void TakeCounts(CFuzzInput& input, std::int32_t (&counts)[Image::kSymbolCount]) {
    const std::int32_t peak = input.Take<std::uint8_t>() & (Image::kSymbolCount - 1);
    const std::int32_t slope = input.Take<std::uint8_t>();
    for (std::int32_t s = 0; s < Image::kSymbolCount; ++s) {
        const std::int32_t distance = std::min((s - peak) & 63, (peak - s) & 63);
        counts[s] = std::max(0, 4000 - slope * distance * distance);
    }
}

// Gives the symbols named by bytes 1 and 2 of `recipe` up to the escape, which becomes the code of
// the symbol in byte 0, in every table: their codes then begin no codeword, an incomplete code as
// rebuilds and code-table blocks may give.
inline void MakeIncomplete(std::uint32_t recipe, Image::CHuffmanCodeSet& set) {
    for (Image::CHuffmanEncodeTable& table : set.tables) {
        table.escape = table.entries[recipe & (Image::kSymbolCount - 1)];
        table.entries[(recipe >> 8) & (Image::kSymbolCount - 1)] = table.escape;
        table.entries[(recipe >> 16) & (Image::kSymbolCount - 1)] = table.escape;
    }
}

} // namespace detail

// False when the input gives a block that does not parse.
inline bool TakeCodeSet(CFuzzInput& input, Image::CHuffmanCodeSet& set) {
    if (input.TakeBool()) {
        const std::span<const std::uint8_t> block = input.TakeBytes(input.TakeInRange(8, 700));
        return Image::ParseCodeTables(block.data(), static_cast<std::int32_t>(block.size()), set);
    }
    std::int32_t counts[Image::kContextCount][Image::kSymbolCount];
    for (auto& contextCounts : counts) detail::TakeCounts(input, contextCounts);
    std::uint32_t predictors[Image::kContextCount];
    for (std::uint32_t& predictor : predictors) predictor = input.Take<std::uint32_t>();
    Image::RebuildCodeSet(false, counts, predictors, set);
    if (predictors[3] & 0x80000000u) detail::MakeIncomplete(predictors[3], set);
    return true;
}

} // namespace Fuzz
