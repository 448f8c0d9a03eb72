// One band attempt of the Huffman decoder as the band driver makes it, with every buffer (input,
// reference runs, band) in a heap block of exactly its size, so that the sanitizers see any access
// beyond it; the outcome, exceptions included, is captured for comparison.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "fuzzcheck.h"
#include "huffmandecoder.h"
#include "quarto/errors.h"

namespace Fuzz {

struct CBandInput {
    std::int32_t rows = 1; // the band buffer holds rows × width bytes
    // Mode 0: the strip's reference runs back to back, the band's first row list and the row above.
    std::vector<std::int32_t> entries;
    std::int32_t rowListIndex = 0;
    std::int32_t rowAboveIndex = -1;    // none
    std::span<const std::uint8_t> data; // the offered input: even, at least 2 bytes
};

enum class EOutcome { Decoded, OutOfInput, InternalError, CheckFailure, OutOfMemory };

struct CBandResult {
    EOutcome outcome = EOutcome::Decoded;
    std::int32_t consumed = -1;
    std::int32_t produced = -1;
    std::vector<std::uint8_t> band;
    std::int32_t counts[Image::kContextCount][Image::kSymbolCount] = {};
    std::uint32_t predictors[Image::kContextCount] = {};
};

namespace detail {

template <typename T> std::unique_ptr<T[]> ExactCopy(std::span<const T> items) {
    std::unique_ptr<T[]> copy(new T[items.size()]);
    if (!items.empty()) std::memcpy(copy.get(), items.data(), items.size_bytes());
    return copy;
}

inline bool CallDecoder(Image::CHuffmanDecoder& decoder, const CBandInput& in, const std::uint8_t* data,
                        const std::int32_t* entries, std::uint8_t* band, CBandResult& result) {
    const auto offered = static_cast<std::int32_t>(in.data.size());
    const std::int32_t capacity = in.rows * decoder.Width();
    if (decoder.WithoutReference())
        return decoder.DecodeRowsWithoutReference(data, offered, result.consumed, band, capacity,
                                                  result.produced);
    const std::int32_t* rowList = entries + in.rowListIndex;
    const std::int32_t* rowAbove = in.rowAboveIndex < 0 ? nullptr : entries + in.rowAboveIndex;
    const auto entryCount = static_cast<std::int32_t>(in.entries.size()) - in.rowListIndex;
    return decoder.DecodeRowsWithReference(data, offered, result.consumed, rowList, entryCount, rowAbove,
                                           band, capacity, result.produced);
}

} // namespace detail

// Decodes one band and checks what holds for every attempt: a decoded band reports an even count of
// bytes it read from those offered and whole rows that fit the band; a failed one sets neither.
inline CBandResult DecodeBand(Image::CHuffmanDecoder& decoder, const CBandInput& in) {
    const std::unique_ptr<std::uint8_t[]> data = detail::ExactCopy(in.data);
    const std::unique_ptr<std::int32_t[]> entries =
        detail::ExactCopy(std::span<const std::int32_t>(in.entries.data(), in.entries.size()));
    const std::size_t capacity =
        static_cast<std::size_t>(in.rows) * static_cast<std::size_t>(decoder.Width());
    const std::unique_ptr<std::uint8_t[]> band(new std::uint8_t[capacity]);
    CBandResult result;
    try {
        const bool decoded = detail::CallDecoder(decoder, in, data.get(), entries.get(), band.get(), result);
        result.outcome = decoded ? EOutcome::Decoded : EOutcome::OutOfInput;
    } catch (Qto::CInternalErrorException* e) {
        e->Delete();
        result.outcome = EOutcome::InternalError;
    } catch (Qto::CCheckException* e) {
        e->Delete();
        result.outcome = EOutcome::CheckFailure;
    } catch (Qto::CMemoryException* e) {
        e->Delete();
        result.outcome = EOutcome::OutOfMemory;
    }
    if (result.outcome == EOutcome::Decoded) {
        Check(result.consumed >= 0 && result.consumed % 2 == 0 &&
                  result.consumed <= static_cast<std::int32_t>(in.data.size()),
              "consumed count odd or beyond the offered bytes");
        Check(result.produced >= 0 && result.produced % decoder.Width() == 0 &&
                  static_cast<std::size_t>(result.produced) <= capacity,
              "produced count not whole rows of the band");
        result.band.assign(band.get(), band.get() + capacity);
    } else if (result.outcome == EOutcome::OutOfInput) {
        Check(result.consumed == -1 && result.produced == -1, "a failed attempt set its out values");
    }
    std::memcpy(result.counts, decoder.Counts(), sizeof(result.counts));
    decoder.PredictorsByContext(result.predictors);
    return result;
}

} // namespace Fuzz
