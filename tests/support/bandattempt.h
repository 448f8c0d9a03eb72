// One band attempt of the Huffman decoder as the band driver makes it, for the row-decoder tests, the
// fast-path tests and the fuzzers: the offered bytes, the run lists and the band each in a heap block
// of exactly its size, so that the sanitizers see any access beyond them. Header-only and without the
// test framework, so that the fuzz targets include it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "huffmandecoder.h"

namespace PellixTest {

// What an attempt is given; views of the caller's bytes and lists.
struct BandAttempt {
    std::int32_t capacity = 0;             // the band buffer's bytes
    std::span<const std::uint8_t> input;   // the offered bytes
    std::span<const std::int32_t> entries; // mode 0: the run lists back to back
    std::int32_t rowListIndex = 0;         // where the band's first row list starts in `entries`
    std::int32_t rowAboveIndex = -1;       // where the row above starts, or -1: none

    // Mode 1.
    static BandAttempt WithoutReference(std::int32_t capacity, std::span<const std::uint8_t> input) {
        BandAttempt attempt;
        attempt.capacity = capacity;
        attempt.input = input;
        return attempt;
    }
    // Mode 0 with the `aboveEntries` entries of the row above first, then the band's lists.
    static BandAttempt WithRowAbove(std::int32_t capacity, std::span<const std::uint8_t> input,
                                    std::span<const std::int32_t> runs, std::size_t aboveEntries) {
        return BandAttempt{capacity, input, runs, static_cast<std::int32_t>(aboveEntries),
                           aboveEntries > 0 ? 0 : -1};
    }
};

// What it gives back.
struct BandOutcome {
    bool decoded = false;
    std::int32_t consumed = -1;
    std::int32_t produced = -1;
    std::vector<std::uint8_t> pixels; // the whole band buffer, which starts as 0xCD bytes

    friend bool operator==(const BandOutcome&, const BandOutcome&) = default;
};

template <typename T> std::unique_ptr<T[]> ExactCopy(std::span<const T> items) {
    std::unique_ptr<T[]> copy(new T[items.size()]);
    if (!items.empty()) std::memcpy(copy.get(), items.data(), items.size_bytes());
    return copy;
}

// Makes the attempt; the decoder's exceptions leave it.
inline BandOutcome AttemptBand(Image::CHuffmanDecoder& decoder, const BandAttempt& attempt) {
    const std::unique_ptr<std::uint8_t[]> input = ExactCopy(attempt.input);
    const std::unique_ptr<std::int32_t[]> entries = ExactCopy(attempt.entries);
    const auto capacity = static_cast<std::size_t>(attempt.capacity);
    const std::unique_ptr<std::uint8_t[]> band(new std::uint8_t[capacity]);
    std::fill(band.get(), band.get() + capacity, std::uint8_t{0xCD});
    const auto offered = static_cast<std::int32_t>(attempt.input.size());
    BandOutcome outcome;
    Image::CBandResult result{outcome.consumed, outcome.produced};
    const Image::CBandOutput output{band.get(), attempt.capacity};
    if (decoder.WithoutReference()) {
        outcome.decoded = decoder.DecodeRowsWithoutReference({input.get(), offered}, output, result);
    } else {
        const std::int32_t* rowAbove =
            attempt.rowAboveIndex < 0 ? nullptr : entries.get() + attempt.rowAboveIndex;
        const auto entryCount = static_cast<std::int32_t>(attempt.entries.size()) - attempt.rowListIndex;
        outcome.decoded = decoder.DecodeRowsWithReference(
            {input.get(), offered}, {entries.get() + attempt.rowListIndex, entryCount, rowAbove}, output,
            result);
    }
    outcome.consumed = result.consumed;
    outcome.produced = result.produced;
    outcome.pixels.assign(band.get(), band.get() + capacity);
    return outcome;
}

} // namespace PellixTest
