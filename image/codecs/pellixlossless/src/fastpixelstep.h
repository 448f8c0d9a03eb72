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

// Symbol counts of second codewords of pair entries, kept apart from the counts of the others so that
// the two increments of a pair never wait for one another; one more place counts the pair entries
// without a second symbol. Added to the counts at the end of a band attempt.
using CSecondCounts = std::int32_t[CFastDecodeTable::kNoSecondSymbol + 1];

// One context's state while a fast loop runs; copied into locals for the loop.
struct CFastContext {
    const CFastDecodeTable* table;
    std::int32_t* counts;
    std::int32_t* secondCounts;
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
    const std::uint32_t entry = table.Entry(static_cast<std::uint32_t>(bits.Bits()));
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

// A pair entry's one or two pixels; at least two pixels must remain before `end`, since the second
// byte is written either way (the next step writes over it when the entry holds one symbol only).
// Both predictor steps are taken and the right one is kept, so that no branch depends on the entry.
template <std::uint32_t Shift, class Reader>
[[gnu::always_inline]] inline CFastStep
DecodeFastPair(Reader& bits, const CFastDecodeTable& table, std::int32_t* counts, std::int32_t* secondCounts,
               std::uint32_t& predictor, const std::uint8_t* levels, std::uint8_t*& out, std::uint8_t* end) {
    const std::uint32_t entry = table.PairEntry(static_cast<std::uint32_t>(bits.Bits()));
    if (entry & CFastDecodeTable::kRareMask) [[unlikely]]
        return DecodeFastPixel<Shift>(bits, table, counts, predictor, levels, out, end);
    // The entry's length is that of its one or two codewords: Consume reads only its low bits.
    bits.Consume(entry);
    // 1 when the entry holds two symbols; taken as a number and a mask, not a condition, so that the
    // compiler does not branch on it.
    const std::uint32_t two = (entry / CFastDecodeTable::kTwoSymbols) & 1;
    const std::uint32_t twoMask = 0u - two;
    const std::uint32_t first = (entry >> CFastDecodeTable::kSymbolShift) & kLevelMask;
    const std::uint32_t second =
        (entry >> CFastDecodeTable::kSecondSymbolShift) & CFastDecodeTable::kSecondSymbolMask;
    std::uint32_t afterFirst = predictor;
    out[0] = levels[NextLevel<Shift>(afterFirst, first)];
    // The second pixel's step, taken only for an entry with two symbols.
    const std::uint32_t predicted = afterFirst >> Shift;
    const std::uint32_t secondLevel = ((second & kLevelMask) + predicted) & kLevelMask;
    out[1] = levels[secondLevel];
    predictor = afterFirst + ((secondLevel - predicted) & twoMask);
    ++counts[first];
    ++secondCounts[second];
    out += 1 + two;
    return out == end ? CFastStep::Done : CFastStep::Next;
}

// One step of the fast loop: with Pairs, a pair entry's pixels while two pixels remain, else one.
template <std::uint32_t Shift, bool Pairs, class Reader>
[[gnu::always_inline]] inline CFastStep
DecodeFastStep(Reader& bits, const CFastDecodeTable& table, std::int32_t* counts, std::int32_t* secondCounts,
               std::uint32_t& predictor, const std::uint8_t* levels, std::uint8_t*& out, std::uint8_t* end) {
    if constexpr (Pairs) {
        if (end - out >= 2)
            return DecodeFastPair<Shift>(bits, table, counts, secondCounts, predictor, levels, out, end);
    }
    return DecodeFastPixel<Shift>(bits, table, counts, predictor, levels, out, end);
}

// Decodes the pixels from `out` to `end` in one context, at least one even when `end` is `out` (a
// junction of touching runs); `levels` is the mode's level table. Every pixel must lie within the
// caller's safe count. One refill serves Reader::kPixelsPerRefill steps (1 or 2), so that the second
// looks its window up without waiting for the refill's load. With Pairs, a step takes the pair entry
// of its window while two pixels remain, the last one by itself.
template <std::uint32_t Shift, bool Pairs, class Reader>
[[gnu::always_inline]] inline void DecodeFastPixels(Reader& bits, CFastContext& context,
                                                    const std::uint8_t* levels, std::uint8_t* out,
                                                    std::uint8_t* end) {
    static_assert(Reader::kPixelsPerRefill == 1 || Reader::kPixelsPerRefill == 2);
    end = std::max(end, out + 1);
    const CFastDecodeTable& table = *context.table;
    std::int32_t* counts = context.counts;
    std::int32_t* secondCounts = context.secondCounts;
    std::uint32_t predictor = context.predictor;
    for (;;) {
        bits.Refill();
        CFastStep step =
            DecodeFastStep<Shift, Pairs>(bits, table, counts, secondCounts, predictor, levels, out, end);
        if constexpr (Reader::kPixelsPerRefill == 2) {
            if (step == CFastStep::Next)
                step = DecodeFastStep<Shift, Pairs>(bits, table, counts, secondCounts, predictor, levels, out,
                                                    end);
        }
        if (step == CFastStep::Done) break;
    }
    context.predictor = predictor;
}

} // namespace Image
