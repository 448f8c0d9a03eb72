// One band attempt of the Huffman decoder through the tests' harness (tests/support/bandattempt.h),
// every buffer in a heap block of exactly its size; the outcome, exceptions included, is captured for
// comparison.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "bandattempt.h"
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

// Decodes one band and checks what holds for every attempt: a decoded band reports an even count of
// bytes it read from those offered and whole rows that fit the band; a failed one sets neither.
inline CBandResult DecodeBand(Image::CHuffmanDecoder& decoder, const CBandInput& in) {
    const std::int32_t capacity = in.rows * decoder.Width();
    const PellixTest::BandAttempt attempt{capacity, in.data, in.entries, in.rowListIndex, in.rowAboveIndex};
    CBandResult result;
    PellixTest::BandOutcome band;
    try {
        band = PellixTest::AttemptBand(decoder, attempt);
        result.outcome = band.decoded ? EOutcome::Decoded : EOutcome::OutOfInput;
        result.consumed = band.consumed;
        result.produced = band.produced;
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
        Check(result.produced >= 0 && result.produced % decoder.Width() == 0 && result.produced <= capacity,
              "produced count not whole rows of the band");
        result.band = std::move(band.pixels);
    } else if (result.outcome == EOutcome::OutOfInput) {
        Check(result.consumed == -1 && result.produced == -1, "a failed attempt set its out values");
    }
    std::memcpy(result.counts, decoder.Counts(), sizeof(result.counts));
    decoder.PredictorsByContext(result.predictors);
    return result;
}

} // namespace Fuzz
