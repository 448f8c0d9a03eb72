// The four contexts' predictors as the mixed-context loop keeps them, so that a pixel picks its
// context's predictor without a branch: packed in one 64-bit word where registers are that wide, four
// words of their own where they are not (a 64-bit word there takes a pair of registers, and every
// shift of it several instructions).
#pragma once

#include <cstdint>
#include <type_traits>

#include "pellixlossless/pellixformat.h"
#include "pixelcontext.h"

namespace Image {

// One 64-bit word, 16 bits each. Those of contexts 0 and 1 (shift 2) are kept times 32, so that every
// context's predicted level is its field shifted by 7: only the step added back differs, by the same
// factor. Each field stays below 2^16 and so never borrows from or carries into the next: a
// predictor starts at most at 255 << shift and never grows once its predicted level passes 63.
class CPackedPredictors {
public:
    explicit CPackedPredictors(const CPixelContext (&contexts)[kContextCount]) noexcept {
        for (std::int32_t k = 0; k < kContextCount; ++k) {
            const std::uint32_t scale = kPredictedShift - kLevelShift[k];
            m_predictedShift[k] = static_cast<std::uint8_t>(kFieldBits * k + kPredictedShift);
            m_stepShift[k] = static_cast<std::uint8_t>(kFieldBits * k + scale);
            m_word |= std::uint64_t{contexts[k].predictor} << m_stepShift[k];
        }
    }

    std::uint32_t Predicted(std::uint32_t context) const noexcept {
        return static_cast<std::uint32_t>(m_word >> m_predictedShift[context]) & kPredictedMask;
    }
    // The pixel step (NextLevel) on the context's field: the level.
    [[gnu::always_inline]] std::uint32_t Next(std::uint32_t context, std::uint32_t symbol) noexcept {
        const std::uint32_t predicted = Predicted(context);
        const std::uint32_t level = (symbol + predicted) & (kSymbolCount - 1);
        // level − predicted may be negative: added modulo 2^64, the field's value is right and stays
        // within its 16 bits.
        m_word += static_cast<std::uint64_t>(std::int64_t{level} - predicted) << m_stepShift[context];
        return level;
    }
    std::uint32_t Predictor(std::int32_t context) const noexcept {
        return static_cast<std::uint32_t>(m_word >> m_stepShift[context]) & kFieldMask[context];
    }

private:
    static constexpr std::uint32_t kFieldBits = 16;
    static constexpr std::uint32_t kPredictedShift = 7;
    static_assert(kLevelShift[0] <= kPredictedShift && kLevelShift[2] <= kPredictedShift);
    static constexpr std::uint32_t kPredictedMask = (1u << (kFieldBits - kPredictedShift)) - 1;
    // The bits of a field's predictor once its scale is shifted out.
    static constexpr std::uint32_t kFieldMask[kContextCount] = {
        0xFFFFu >> (kPredictedShift - kLevelShift[0]), 0xFFFFu >> (kPredictedShift - kLevelShift[1]),
        0xFFFFu >> (kPredictedShift - kLevelShift[2]), 0xFFFFu >> (kPredictedShift - kLevelShift[3])};

    std::uint64_t m_word = 0;
    std::uint8_t m_predictedShift[kContextCount];
    std::uint8_t m_stepShift[kContextCount];
};

// Four words, each context's predictor as it stands, picked by the context's index.
class CSplitPredictors {
public:
    explicit CSplitPredictors(const CPixelContext (&contexts)[kContextCount]) noexcept {
        for (std::int32_t k = 0; k < kContextCount; ++k) m_predictors[k] = contexts[k].predictor;
    }

    std::uint32_t Predicted(std::uint32_t context) const noexcept {
        return m_predictors[context] >> kLevelShift[context];
    }
    [[gnu::always_inline]] std::uint32_t Next(std::uint32_t context, std::uint32_t symbol) noexcept {
        return NextLevel(m_predictors[context], symbol, kLevelShift[context]);
    }
    std::uint32_t Predictor(std::int32_t context) const noexcept { return m_predictors[context]; }

private:
    std::uint32_t m_predictors[kContextCount];
};

using CContextPredictors = std::conditional_t<sizeof(void*) >= 8, CPackedPredictors, CSplitPredictors>;

} // namespace Image
