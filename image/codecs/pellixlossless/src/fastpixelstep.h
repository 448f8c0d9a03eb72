// The fast pixel loop of one context: the pixel step of carefulpixelstep.h without any end-of-input test,
// over a stretch of pixels that the caller has counted as safe (CFastBitReader::SafePixels).
//
// Per pixel the serial chain is: refill, one load of the window's entry (length and symbol), the
// shift by the length. Long codes and the escape leave that chain for an out-of-line lookup. A
// window flagged as the start of a run of symbol-0 codewords takes the run path, which finds the
// run's length from the whole buffer at once: symbol 0 on a predicted level below 64 gives that
// level and leaves the predictor as it is, so the run's pixels are one byte repeated.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "fastbitreader.h"
#include "fastdecodetable.h"
#include "huffmancodetable.h"
#include "pixelcontext.h"

namespace Image {

inline constexpr std::uint32_t kLevelMask = kSymbolCount - 1;

// Writes `pixels` bytes (fewer than 64 in one run step) of `byte` from `out`, in whole 8-byte words
// while `room` allows: bytes past the run are written over by the pixels that follow.
inline void FillRun(std::uint8_t* out, std::uint8_t byte, std::uint32_t pixels, std::uint8_t* room) noexcept {
    constexpr std::uint32_t kWordBytes = 8;
    constexpr std::uint32_t kMostPixels = 64;
    if (room - out < static_cast<std::ptrdiff_t>(kMostPixels)) {
        std::memset(out, byte, pixels);
        return;
    }
    const std::uint64_t word = byte * std::uint64_t{0x0101010101010101};
    for (std::uint32_t i = 0; i < pixels; i += kWordBytes) std::memcpy(out + i, &word, kWordBytes);
}

// What a step leaves the fast loop with.
enum class CFastStep { Next, RefillFirst, Done };

// The fast loop of one context over one stretch of pixels, from `out` to `end` (at least one pixel,
// even when `end` is `out`: a junction of touching runs). Every pixel must lie within the caller's
// safe count. All of it is inlined into the caller, so that the reader and the loop's state stay in
// registers; `room` is where the band buffer ends (the run path writes whole words up to there).
template <std::uint32_t Shift, class Reader> class CFastLoop {
public:
    CFastLoop(Reader& bits, CPixelContext& context, const std::uint8_t* levels, std::uint8_t* out,
              std::uint8_t* end, std::uint8_t* room) noexcept
        : m_bits(bits), m_context(context), m_table(*context.table), m_counts(context.counts),
          m_secondCounts(context.secondCounts), m_levels(levels), m_predictor(context.predictor), m_out(out),
          m_end(std::max(end, out + 1)), m_room(std::max(room, m_end)) {}

    // One refill serves Reader::kPixelsPerRefill steps (1 or 2), so that the second looks its window
    // up without waiting for the refill's load. With Pairs, a step takes the pair entry of its window
    // while two pixels remain, the last one by itself.
    template <bool Pairs> [[gnu::always_inline]] void Run() {
        static_assert(Reader::kPixelsPerRefill == 1 || Reader::kPixelsPerRefill == 2);
        for (;;) {
            m_bits.Refill();
            CFastStep step = Step<Pairs>();
            if constexpr (Reader::kPixelsPerRefill == 2) {
                if (step == CFastStep::Next) step = Step<Pairs>();
            }
            if (step == CFastStep::Done) break;
        }
        m_context.predictor = m_predictor;
    }

private:
    template <bool Pairs> [[gnu::always_inline]] CFastStep Step() {
        if constexpr (Pairs) {
            if (m_end - m_out >= 2) return Pair();
        }
        return Pixel();
    }

    // One pixel, or a run of symbol-0 pixels.
    [[gnu::always_inline]] CFastStep Pixel() {
        const std::uint32_t entry = m_table.Entry(static_cast<std::uint32_t>(m_bits.Bits()));
        // The length is the entry as it stands: Consume reads only its low bits.
        CDecodedCode code{entry, entry >> CFastDecodeTable::kSymbolShift};
        if (entry & CFastDecodeTable::kRareMask) [[unlikely]] {
            if ((entry & CFastDecodeTable::kZeroRun) != 0 && (m_predictor >> Shift) <= kLevelMask) {
                ZeroRun();
                return m_out == m_end ? CFastStep::Done : CFastStep::RefillFirst;
            }
            if ((entry & CFastDecodeTable::kSlowCode) != 0) code = m_table.ResolveSlowCode(m_bits.Bits());
        }
        m_bits.Consume(code.length);
        ++m_counts[code.symbol];
        *m_out = m_levels[NextLevel<Shift>(m_predictor, code.symbol)];
        return ++m_out == m_end ? CFastStep::Done : CFastStep::Next;
    }

    // A pair entry's one or two pixels; at least two pixels must remain, since the second byte is
    // written either way (the next step writes over it when the entry holds one symbol only). Both
    // predictor steps are taken and the right one is kept, so that no branch depends on the entry.
    [[gnu::always_inline]] CFastStep Pair() {
        const std::uint32_t entry = m_table.PairEntry(static_cast<std::uint32_t>(m_bits.Bits()));
        if (entry & CFastDecodeTable::kRareMask) [[unlikely]]
            return Pixel();
        // The entry's length is that of its one or two codewords: Consume reads only its low bits.
        m_bits.Consume(entry);
        // 1 when the entry holds two symbols; a number and a mask, not a condition, so that the
        // compiler does not branch on it.
        const std::uint32_t two = (entry / CFastDecodeTable::kTwoSymbols) & 1;
        const std::uint32_t twoMask = 0u - two;
        const std::uint32_t first = (entry >> CFastDecodeTable::kSymbolShift) & kLevelMask;
        const std::uint32_t second =
            (entry >> CFastDecodeTable::kSecondSymbolShift) & CFastDecodeTable::kSecondSymbolMask;
        std::uint32_t afterFirst = m_predictor;
        m_out[0] = m_levels[NextLevel<Shift>(afterFirst, first)];
        // The second pixel's step, kept only for an entry with two symbols.
        const std::uint32_t predicted = afterFirst >> Shift;
        const std::uint32_t secondLevel = ((second & kLevelMask) + predicted) & kLevelMask;
        m_out[1] = m_levels[secondLevel];
        m_predictor = afterFirst + ((secondLevel - predicted) & twoMask);
        ++m_counts[first];
        ++m_secondCounts[second];
        m_out += 1 + two;
        return m_out == m_end ? CFastStep::Done : CFastStep::Next;
    }

    // A run of symbol-0 codewords (at least one: the flagged window holds several), all giving the
    // predicted level's byte, up to the stretch's end. Refills only when the run goes on past the
    // buffer and a pixel of the stretch is still to come, as the main loop would.
    [[gnu::always_inline]] void ZeroRun() noexcept {
        using Word = decltype(m_bits.Bits());
        const std::uint8_t byte = m_levels[m_predictor >> Shift];
        const std::uint32_t lengthShift = m_table.ZeroCodeLength() - 1; // codes of 1 or 2 bits
        const auto pattern = static_cast<Word>(m_table.ZeroPattern());
        for (;;) {
            const Word mismatch = m_bits.Bits() ^ pattern;
            const auto matching =
                std::min(static_cast<std::uint32_t>(std::countr_zero(mismatch)), m_bits.Count());
            const std::uint32_t whole = m_bits.Count() >> lengthShift;
            const std::uint32_t pixels =
                std::min<std::uint32_t>(matching >> lengthShift, static_cast<std::uint32_t>(m_end - m_out));
            FillRun(m_out, byte, pixels, m_room);
            m_out += pixels;
            m_counts[0] += static_cast<std::int32_t>(pixels);
            m_bits.Consume(pixels << lengthShift);
            if (m_out == m_end || pixels < whole) return;
            m_bits.Refill();
        }
    }

    Reader& m_bits;
    CPixelContext& m_context;
    const CFastDecodeTable& m_table;
    std::int32_t* m_counts;
    std::int32_t* m_secondCounts;
    const std::uint8_t* m_levels;
    std::uint32_t m_predictor;
    std::uint8_t* m_out;
    std::uint8_t* m_end;
    std::uint8_t* m_room;
};

// Decodes the pixels from `out` to `end` in one context with CFastLoop; `levels` is the mode's level
// table, `room` the end of the band buffer.
template <std::uint32_t Shift, bool Pairs, class Reader>
[[gnu::always_inline]] inline void DecodeFastPixels(Reader& bits, CPixelContext& context,
                                                    const std::uint8_t* levels, std::uint8_t* out,
                                                    std::uint8_t* end, std::uint8_t* room) {
    CFastLoop<Shift, Reader>(bits, context, levels, out, end, room).template Run<Pairs>();
}

} // namespace Image
