// The fast pixel loop of one context: the pixel step of pixelstep.h without any end-of-input test,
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

namespace Image {

inline constexpr std::uint32_t kLevelMask = kSymbolCount - 1;

// One context's state while a fast loop runs; copied into locals for the loop.
struct CFastContext {
    const CFastDecodeTable* table;
    std::int32_t* counts;
    std::uint32_t predictor;
};

// The level of a pixel with `symbol`, and the predictor's step (predicted = P >> s_k).
template <std::uint32_t Shift>
[[gnu::always_inline]] inline std::uint32_t NextLevel(std::uint32_t& predictor,
                                                      std::uint32_t symbol) noexcept {
    const std::uint32_t predicted = predictor >> Shift;
    const std::uint32_t level = (symbol + predicted) & kLevelMask;
    predictor = predictor - predicted + level;
    return level;
}

// A run of symbol-0 codewords from `out` on, at most to `end`, all giving `byte`; returns the pixel
// after the run (at least one pixel is written: the flagged window holds several codewords). Refills
// only when the run goes on past the buffer and a pixel of the stretch is still to come, as the main
// loop would. Inlined, so that the bit reader stays in registers; it is reached by a rare branch.
template <class Reader>
[[gnu::always_inline]] inline std::uint8_t* DecodeZeroRun(Reader& bits, const CFastDecodeTable& table,
                                                          std::uint8_t byte, std::int32_t& zeroCount,
                                                          std::uint8_t* out, std::uint8_t* end) noexcept {
    using Word = decltype(bits.Bits());
    const std::uint32_t lengthShift = table.ZeroCodeLength() - 1; // codes of 1 or 2 bits
    const auto pattern = static_cast<Word>(table.ZeroPattern());
    for (;;) {
        const Word mismatch = bits.Bits() ^ pattern;
        const auto matching = std::min(static_cast<std::uint32_t>(std::countr_zero(mismatch)), bits.Count());
        const std::uint32_t whole = bits.Count() >> lengthShift;
        const std::uint32_t pixels =
            std::min<std::uint32_t>(matching >> lengthShift, static_cast<std::uint32_t>(end - out));
        std::memset(out, byte, pixels);
        out += pixels;
        zeroCount += static_cast<std::int32_t>(pixels);
        bits.Consume(pixels << lengthShift);
        if (out == end || pixels < whole) return out;
        bits.Refill();
    }
}

// What a pixel step leaves the fast loop with.
enum class CFastStep { Next, RefillFirst, Done };

// One pixel, or a run of symbol-0 pixels, of the fast loop of one context.
template <std::uint32_t Shift, class Reader>
[[gnu::always_inline]] inline CFastStep
DecodeFastPixel(Reader& bits, const CFastDecodeTable& table, std::int32_t* counts, std::uint32_t& predictor,
                const std::uint8_t* levels, std::uint8_t*& out, std::uint8_t* end) {
    const std::uint32_t entry = table.Entry(bits.Bits());
    // The length is the entry as it stands: Consume reads only its low bits.
    CDecodedCode code{entry, entry >> CFastDecodeTable::kSymbolShift};
    if (entry & CFastDecodeTable::kRareMask) [[unlikely]] {
        if ((entry & CFastDecodeTable::kZeroRun) != 0 && (predictor >> Shift) <= kLevelMask) {
            out = DecodeZeroRun(bits, table, levels[predictor >> Shift], counts[0], out, end);
            return out == end ? CFastStep::Done : CFastStep::RefillFirst;
        }
        if ((entry & CFastDecodeTable::kSlowCode) != 0) code = table.ResolveSlowCode(bits.Bits());
    }
    bits.Consume(code.length);
    ++counts[code.symbol];
    *out = levels[NextLevel<Shift>(predictor, code.symbol)];
    return ++out == end ? CFastStep::Done : CFastStep::Next;
}

// Decodes the pixels from `out` to `end` in one context, at least one even when `end` is `out` (a
// junction of touching runs); `levels` is the mode's level table. Every pixel must lie within the
// caller's safe count. One refill serves Reader::kPixelsPerRefill pixels (1 or 2), so that the second
// of two looks its window up without waiting for the refill's load.
template <std::uint32_t Shift, class Reader>
[[gnu::always_inline]] inline void DecodeFastPixels(Reader& bits, CFastContext& context,
                                                    const std::uint8_t* levels, std::uint8_t* out,
                                                    std::uint8_t* end) {
    static_assert(Reader::kPixelsPerRefill == 1 || Reader::kPixelsPerRefill == 2);
    end = std::max(end, out + 1);
    const CFastDecodeTable& table = *context.table;
    std::int32_t* counts = context.counts;
    std::uint32_t predictor = context.predictor;
    for (;;) {
        bits.Refill();
        CFastStep step = DecodeFastPixel<Shift>(bits, table, counts, predictor, levels, out, end);
        if constexpr (Reader::kPixelsPerRefill == 2) {
            if (step == CFastStep::Next)
                step = DecodeFastPixel<Shift>(bits, table, counts, predictor, levels, out, end);
        }
        if (step == CFastStep::Done) break;
    }
    context.predictor = predictor;
}

} // namespace Image
