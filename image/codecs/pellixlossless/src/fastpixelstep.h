// The fast pixel loop of one context: the pixel step of carefulpixelstep.h without any end-of-input test,
// over a stretch of pixels that the caller has counted as safe (CFastBitReader::SafePixels).
//
// Per pixel the serial chain is: refill, one load of the window's entry (length and symbol), the
// shift by the length. Long codes and the escape leave that chain for an out-of-line lookup. A
// window flagged as the start of a run of symbol-0 codewords takes the run path, which finds the
// run's length from the whole buffer at once, and from the input's next words where the run fills
// the buffer: symbol 0 on a predicted level below 64 gives that level and leaves the predictor as it
// is, so the run's pixels are one byte repeated.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "fastbitreader.h"
#include "fastdecodetable.h"
#include "huffmancodetable.h"
#include "pixelcontext.h"

namespace Image {

inline constexpr std::uint32_t kLevelMask = kSymbolCount - 1;
// A pair entry without a second symbol holds one that is symbol 0 to the predictor step (Pair).
static_assert((CFastDecodeTable::kNoSecondSymbol & kLevelMask) == 0);

// Writes `pixels` bytes (at most 64) of `byte` from `out`: while `room` allows, the 64 bytes from `out`
// in whole 8-byte words, since bytes past the run are written over by the pixels that follow.
inline void FillRun(std::uint8_t* out, std::uint8_t byte, std::uint32_t pixels, std::uint8_t* room) noexcept {
    constexpr std::uint32_t kWordBytes = 8;
    constexpr std::uint32_t kMostPixels = 64;
    if (room - out < static_cast<std::ptrdiff_t>(kMostPixels)) {
        std::memset(out, byte, pixels);
        return;
    }
    // Eight stores cost less than the mispredicted exit of a loop over the run's own length.
    const std::uint64_t word = byte * std::uint64_t{0x0101010101010101};
    for (std::uint32_t i = 0; i < kMostPixels; i += kWordBytes) std::memcpy(out + i, &word, kWordBytes);
}

// Where a run of symbol-0 codewords covers every bit in the buffer, it may go on in the input's bytes
// after it: these are compared with the codewords' pattern 8 bytes at a time, so that a long run (a
// page's background) costs a compare per 64 bits instead of a refill and a run step. The bytes from
// `next` must show `pattern` (the codeword repeated from bit 0) turned by `phase`, the bits of the
// buffer that start the next codeword. Takes the words that match, as many as make at most `most`
// pixels (which must lie within the caller's safe count), writes their pixels of `byte` from `out`
// (FillRun, up to `room`) and returns how many, 64 >> `lengthShift` a word. Out of line, so that the
// fast loops keep their registers as they are.
[[gnu::noinline]] inline std::uint32_t FillZeroRunWords(const std::uint8_t* next, std::uint64_t pattern,
                                                        std::uint32_t phase, std::uint32_t lengthShift,
                                                        std::uint32_t most, std::uint8_t* out,
                                                        std::uint8_t byte, std::uint8_t* room) noexcept {
    constexpr std::uint32_t kWordBytes = 8;
    const std::uint32_t pixelsPerWord = 64 >> lengthShift;
    const std::uint32_t mostWords = most / pixelsPerWord;
    const std::uint64_t expected = std::rotr(pattern, static_cast<int>(phase));
    std::uint32_t words = 0;
    for (; words < mostWords && LoadLittleEndian<std::uint64_t>(next + words * kWordBytes) == expected;
         ++words)
        FillRun(out + words * pixelsPerWord, byte, pixelsPerWord, room);
    return words * pixelsPerWord;
}

// The words of FillZeroRunWords from the reader's next byte, and their bytes skipped.
template <class Reader>
[[gnu::always_inline]] inline std::uint32_t
ZeroRunWords(Reader& bits, std::uint64_t pattern, std::uint32_t lengthShift, std::uint32_t most,
             std::uint8_t* out, std::uint8_t byte, std::uint8_t* room) noexcept {
    const std::uint32_t pixels =
        FillZeroRunWords(bits.NextByte(), pattern, bits.Count(), lengthShift, most, out, byte, room);
    bits.SkipBytes(pixels >> (3 - lengthShift)); // 8 pixels of 1 bit or 4 of 2 bits a byte
    return pixels;
}

// What a step leaves a fast loop with.
enum class CFastStep { Next, RefillFirst, Done };

// Whether a reader that holds one pixel of any length after a refill (a 32-bit buffer: 24 bits, a
// pixel at most 22) takes a second step before the next refill all the same: a step that is not a
// long code or the escape takes at most a pair window's bits, and leaves at least a pair window. Its
// long codes and escapes then refill before they are resolved, for their 22 bits, and after, for
// the next step's window.
template <class Reader>
inline constexpr bool kSecondStepAfterShortFirst =
    Reader::kPixelsPerRefill == 1 && Reader::kBitsAfterRefill >= 2 * CFastDecodeTable::kPairIndexBits;

// The fast loop of one context over one stretch of pixels, from `out` to `end` (at least one pixel,
// even when `end` is `out`: a junction of touching runs). Every pixel must lie within the caller's
// safe count. All of it is inlined into the caller, so that the reader and the loop's state stay in
// registers; `room` is where the band buffer ends (the run path writes whole words up to there).
template <std::uint32_t Shift, class Reader> class CFastLoop {
public:
    CFastLoop(Reader& bits, CPixelContext& context, const std::uint8_t* levels, std::uint8_t* out,
              std::uint8_t* end, std::uint8_t* room) noexcept
        : m_reader(bits), m_bits(bits), m_context(context), m_table(*context.table), m_counts(context.counts),
          m_secondCounts(context.secondCounts), m_levels(levels), m_predictor(context.predictor), m_out(out),
          m_end(std::max(end, out + 1)), m_pairsEnd(m_end - 1), m_room(std::max(room, m_end)) {}

    // With Pairs, the steps take pair entries while two pixels remain, and the last one by itself.
    template <bool Pairs> [[gnu::always_inline]] void Run() {
        if constexpr (Pairs) {
            if (m_out < m_pairsEnd && (m_predictor >> Shift) > kLevelMask) [[unlikely]]
                SettlePredictor();
            if (m_out < m_pairsEnd) Steps<true>(m_pairsEnd);
        }
        if (m_out < m_end) Steps<false>(m_end);
        m_context.predictor = m_predictor;
        m_reader = m_bits;
    }

private:
    using Word = decltype(std::declval<Reader&>().Bits());
    // The steps of a refill leave at least kBitsAfterRefill - kPixelsPerRefill × 22 bits, and a step
    // (the run path too) leaves the buffer refilled when it ends in fewer.
    static constexpr bool kLooksUpBeforeRefill =
        Reader::kBitsAfterRefill >=
        Reader::kPixelsPerRefill * kMaxPixelBits + CFastDecodeTable::kPairIndexBits;

    // Steps until the output reaches `limit` (a run may take it past, up to m_end). One refill serves
    // two steps (Reader::kPixelsPerRefill, or kSecondStepAfterShortFirst), so that the second looks
    // its window up without waiting for the refill's load. Only one end is compared in here, so that
    // it stays in a register.
    template <bool Pairs> [[gnu::always_inline]] void Steps(const std::uint8_t* limit) {
        static_assert(Reader::kPixelsPerRefill == 1 || Reader::kPixelsPerRefill == 2);
        m_bits.Refill();
        Word window = m_bits.Bits();
        for (;;) {
            CFastStep step = Step<Pairs>(window, limit);
            if constexpr (Reader::kPixelsPerRefill == 2 || kSecondStepAfterShortFirst<Reader>) {
                if (step == CFastStep::Next) step = Step<Pairs>(m_bits.Bits(), limit);
            }
            if (step == CFastStep::Done) break;
            // Where the bits left before a refill hold a whole window, the first step looks it up while
            // the refill's shift and OR go on, so they leave the chain from one lookup to the next.
            if constexpr (kLooksUpBeforeRefill) window = m_bits.Bits();
            m_bits.Refill();
            if constexpr (!kLooksUpBeforeRefill) window = m_bits.Bits();
        }
    }

    // Single steps while the predictor's level is 64 or more (only from a band's header) and two pixels
    // remain. None of the steps brings it back up from below 64 (NextLevel keeps a predictor below
    // 64 << Shift there, a run leaves it as it is), so the pair steps need not look at it.
    [[gnu::always_inline]] void SettlePredictor() {
        m_bits.Refill();
        while (Pixel(m_bits.Bits(), m_pairsEnd) == CFastStep::Next && (m_predictor >> Shift) > kLevelMask)
            m_bits.Refill();
    }

    // `window` holds the buffer's low bits, enough for the entry's index; the rare codes read the
    // buffer itself, which holds at least 22 bits (or is refilled first, kSecondStepAfterShortFirst).
    template <bool Pairs> [[gnu::always_inline]] CFastStep Step(Word window, const std::uint8_t* limit) {
        if constexpr (Pairs) return Pair(window, limit);
        return Pixel(window, limit);
    }

    // One pixel, or a run of symbol-0 pixels.
    [[gnu::always_inline]] CFastStep Pixel(Word window, const std::uint8_t* limit) {
        const std::uint32_t entry = m_table.Entry(static_cast<std::uint32_t>(window));
        // The length is the entry as it stands: Consume reads only its low bits.
        CDecodedCode code{entry, entry >> CFastDecodeTable::kSymbolShift};
        if (entry & CFastDecodeTable::kRareMask) [[unlikely]] {
            if ((entry & CFastDecodeTable::kZeroRun) != 0 && (m_predictor >> Shift) <= kLevelMask) {
                ZeroRun();
                return m_out < limit ? CFastStep::Next : CFastStep::Done;
            }
            if ((entry & CFastDecodeTable::kSlowCode) != 0) {
                if constexpr (kSecondStepAfterShortFirst<Reader>) {
                    m_bits.Refill();
                    const CFastStep step = Emit(m_table.ResolveSlowCode(m_bits.Bits()), limit);
                    m_bits.Refill();
                    return step;
                }
                code = m_table.ResolveSlowCode(m_bits.Bits());
            }
        }
        return Emit(code, limit);
    }

    // The pixel of one codeword.
    [[gnu::always_inline]] CFastStep Emit(CDecodedCode code, const std::uint8_t* limit) {
        m_bits.Consume(code.length);
        ++m_counts[code.symbol];
        *m_out = m_levels[NextLevel<Shift>(m_predictor, code.symbol)];
        return ++m_out < limit ? CFastStep::Next : CFastStep::Done;
    }

    // A pair entry's one or two pixels; at least two pixels must remain, since the second byte is
    // written either way (the next step writes over it when the entry holds one symbol only). An entry
    // without a second symbol holds 64 there, symbol 0 to the predictor step, which leaves a predictor
    // whose level is below 64 as it is: so both steps are taken whatever the entry holds, and the
    // predictor's chain has no select in it. The predictor's level must be below 64 (SettlePredictor).
    [[gnu::always_inline]] CFastStep Pair(Word window, const std::uint8_t* limit) {
        const std::uint32_t entry = m_table.PairEntry(static_cast<std::uint32_t>(window));
        if (entry & CFastDecodeTable::kRareMask) [[unlikely]]
            return Pixel(window, limit);
        // The entry's length is that of its one or two codewords: Consume reads only its low bits.
        m_bits.Consume(entry);
        // 1 when the entry holds two symbols: a number, not a condition, so that nothing branches on it.
        const std::uint32_t two = entry >> CFastDecodeTable::kTwoSymbolsShift;
        // The byte above the flags holds the first symbol alone: the bits up to the second symbol are clear.
        static_assert(CFastDecodeTable::kSecondSymbolShift >= CFastDecodeTable::kSymbolShift + 8);
        const std::uint32_t first = static_cast<std::uint8_t>(entry >> CFastDecodeTable::kSymbolShift);
        const std::uint32_t second =
            (entry >> CFastDecodeTable::kSecondSymbolShift) & CFastDecodeTable::kSecondSymbolMask;
        m_out[0] = m_levels[NextLevel<Shift>(m_predictor, first)];
        m_out[1] = m_levels[NextLevel<Shift>(m_predictor, second & kLevelMask)];
        ++m_counts[first];
        ++m_secondCounts[second];
        m_out += 1 + two;
        return m_out < limit ? CFastStep::Next : CFastStep::Done;
    }

    // A run of symbol-0 codewords (at least one: the flagged window holds several), all giving the
    // predicted level's byte, up to the stretch's end. Refills whenever a pixel of the stretch is still
    // to come, as the main loop would before it, so that the next step finds a full buffer.
    [[gnu::always_inline]] void ZeroRun() noexcept {
        const std::uint8_t byte = m_levels[m_predictor >> Shift];
        const std::uint32_t lengthShift = m_table.ZeroCodeLength() - 1; // codes of 1 or 2 bits
        const auto pattern = static_cast<Word>(m_table.ZeroPattern());
        for (;;) {
            const Word mismatch = m_bits.Bits() ^ pattern;
            const std::uint32_t count = m_bits.Count();
            const auto matching = std::min(static_cast<std::uint32_t>(std::countr_zero(mismatch)), count);
            const std::uint32_t whole = count >> lengthShift;
            const std::uint32_t pixels =
                std::min<std::uint32_t>(matching >> lengthShift, static_cast<std::uint32_t>(m_end - m_out));
            FillRun(m_out, byte, pixels, m_room);
            m_out += pixels;
            m_counts[0] += static_cast<std::int32_t>(pixels);
            m_bits.Consume(pixels << lengthShift);
            if (m_out == m_end) return;
            if (matching == count) {
                // Every bit in the buffer was the run's: it may go on in the input's next words.
                const std::uint32_t more =
                    ZeroRunWords(m_bits, m_table.ZeroPattern(), lengthShift,
                                 static_cast<std::uint32_t>(m_end - m_out), m_out, byte, m_room);
                m_out += more;
                m_counts[0] += static_cast<std::int32_t>(more);
                if (m_out == m_end) return;
            }
            m_bits.Refill();
            if (pixels < whole) return;
        }
    }

    Reader& m_reader;
    Reader m_bits; // a copy, which the compiler keeps in registers
    CPixelContext& m_context;
    const CFastDecodeTable& m_table;
    std::int32_t* m_counts;
    std::int32_t* m_secondCounts;
    const std::uint8_t* m_levels;
    std::uint32_t m_predictor;
    std::uint8_t* m_out;
    std::uint8_t* m_end;
    std::uint8_t* m_pairsEnd; // while m_out is below it, two pixels remain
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
