// The fast loop of mode 0 for rows of many short segments (photographs, scans): one loop over the
// row's pixels, each pixel's context read from a byte per column, instead of one loop per segment.
// A loop per segment pays a mispredicted exit and a dispatch at every segment edge, and its set-up,
// every 5 to 9 pixels on a photograph; here the context is data, and the loop ends with the row.
//
// The four predictors are kept as CContextPredictors, so that a context picks its own without a
// branch. A window that starts a run of symbol-0 codewords takes the run path of CFastLoop, the run cut
// where the context changes. Stretches of few segments keep the loop per segment
// (CPixelClasses::ByStretches).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "contextpredictors.h"
#include "fastbitreader.h"
#include "fastdecodetable.h"
#include "fastpixelstep.h"
#include "pellixlossless/pellixformat.h"
#include "pixelcontext.h"

namespace Image {

template <class Reader> class CMixedContextLoop {
public:
    CMixedContextLoop(const CPixelContext (&contexts)[kContextCount], const std::uint8_t* levels) noexcept
        : m_levels(levels), m_predictors(contexts) {
        for (std::int32_t k = 0; k < kContextCount; ++k) {
            m_tables[k] = contexts[k].table;
            m_counts[k] = contexts[k].counts;
        }
    }

    // Decodes the pixels from `out` to `end` (at least one), pixel i in context contextOf[i]; every
    // pixel must lie within the reader's safe count. `room` is where the band buffer ends (a zero run
    // writes whole words up to there).
    [[gnu::always_inline]] void Run(Reader& bits, const std::uint8_t* contextOf, std::uint8_t* out,
                                    std::uint8_t* end, std::uint8_t* room) {
        static_assert(Reader::kPixelsPerRefill == 1 || Reader::kPixelsPerRefill == 2);
        m_contextOf = contextOf;
        m_out = out;
        m_end = end;
        m_room = room;
        for (;;) {
            bits.Refill();
            CFastStep step = Step(bits);
            if constexpr (Reader::kPixelsPerRefill == 2 || kSecondStepAfterShortFirst<Reader>) {
                if (step == CFastStep::Next) step = Step(bits);
            }
            if (step == CFastStep::Done) return;
        }
    }

    // The predictors back into the contexts.
    void Keep(CPixelContext (&contexts)[kContextCount]) const noexcept {
        for (std::int32_t k = 0; k < kContextCount; ++k) contexts[k].predictor = m_predictors.Predictor(k);
    }

private:
    std::uint32_t Predicted(std::uint32_t context) const noexcept { return m_predictors.Predicted(context); }

    // The pixel step (NextLevel) on the context's predictor, or a run of symbol-0 pixels of one
    // context as in CFastLoop.
    [[gnu::always_inline]] CFastStep Step(Reader& bits) {
        const std::uint32_t context = *m_contextOf;
        const CFastDecodeTable& table = *m_tables[context];
        const std::uint32_t entry = table.Entry(static_cast<std::uint32_t>(bits.Bits()));
        // The length is the entry as it stands: Consume reads only its low bits.
        CDecodedCode code{entry, entry >> CFastDecodeTable::kSymbolShift};
        if (entry & CFastDecodeTable::kRareMask) [[unlikely]] {
            if ((entry & CFastDecodeTable::kZeroRun) != 0 && Predicted(context) <= kLevelMask) {
                ZeroRun(bits, context);
                return m_out == m_end ? CFastStep::Done : CFastStep::RefillFirst;
            }
            if ((entry & CFastDecodeTable::kSlowCode) != 0) {
                if constexpr (kSecondStepAfterShortFirst<Reader>) {
                    // Refilled for the code's 22 bits, and after it for the next step's window.
                    bits.Refill();
                    const CFastStep step = Emit(bits, context, table.ResolveSlowCode(bits.Bits()));
                    bits.Refill();
                    return step;
                }
                code = table.ResolveSlowCode(bits.Bits());
            }
        }
        return Emit(bits, context, code);
    }

    // The pixel of one codeword in `context`.
    [[gnu::always_inline]] CFastStep Emit(Reader& bits, std::uint32_t context, CDecodedCode code) {
        bits.Consume(code.length);
        ++m_counts[context][code.symbol];
        *m_out = m_levels[m_predictors.Next(context, code.symbol)];
        ++m_contextOf;
        return ++m_out == m_end ? CFastStep::Done : CFastStep::Next;
    }

    // The pixels from the next one on that share its context, up to the stretch's end (at least 1).
    std::uint32_t SameContextPixels(std::uint32_t context) const noexcept {
        const auto most = static_cast<std::uint32_t>(m_end - m_out);
        const std::uint64_t repeated = context * std::uint64_t{0x0101010101010101};
        for (std::uint32_t same = 0; same < most; same += 8) {
            // Whole words of contexts: the array has room past the row, and what lies past the
            // stretch is cut off below.
            const std::uint64_t other = LoadLittleEndian<std::uint64_t>(m_contextOf + same) ^ repeated;
            if (other != 0)
                return std::min(most, same + static_cast<std::uint32_t>(std::countr_zero(other)) / 8);
        }
        return most;
    }

    // A run of symbol-0 codewords in one context: the predicted level's byte, the predictor as it is.
    [[gnu::always_inline]] void ZeroRun(Reader& bits, std::uint32_t context) noexcept {
        using Word = decltype(bits.Bits());
        const CFastDecodeTable& table = *m_tables[context];
        const std::uint8_t byte = m_levels[Predicted(context)];
        const std::uint32_t lengthShift = table.ZeroCodeLength() - 1; // codes of 1 or 2 bits
        const auto pattern = static_cast<Word>(table.ZeroPattern());
        std::uint32_t left = SameContextPixels(context);
        for (;;) {
            const Word mismatch = bits.Bits() ^ pattern;
            const std::uint32_t count = bits.Count();
            const auto matching = std::min(static_cast<std::uint32_t>(std::countr_zero(mismatch)), count);
            const std::uint32_t whole = count >> lengthShift;
            const std::uint32_t pixels = std::min(matching >> lengthShift, left);
            FillRun(m_out, byte, pixels, m_room);
            m_out += pixels;
            m_contextOf += pixels;
            left -= pixels;
            m_counts[context][0] += static_cast<std::int32_t>(pixels);
            bits.Consume(pixels << lengthShift);
            if (left == 0 || pixels < whole) return;
            if (matching == count) {
                // Every bit in the buffer was the run's: it may go on in the input's next words.
                const std::uint32_t more =
                    ZeroRunWords(bits, table.ZeroPattern(), lengthShift, left, m_out, byte, m_room);
                m_out += more;
                m_contextOf += more;
                left -= more;
                m_counts[context][0] += static_cast<std::int32_t>(more);
                if (left == 0) return;
            }
            bits.Refill();
        }
    }

    const CFastDecodeTable* m_tables[kContextCount];
    std::int32_t* m_counts[kContextCount];
    const std::uint8_t* m_levels;
    const std::uint8_t* m_contextOf = nullptr;
    std::uint8_t* m_out = nullptr;
    std::uint8_t* m_end = nullptr;
    std::uint8_t* m_room = nullptr;
    CContextPredictors m_predictors;
};

} // namespace Image
