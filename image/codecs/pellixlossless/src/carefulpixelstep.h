// The careful pixel step shared by both row decoders: one codeword of a context from the bit stream,
// the escape, the symbol count, the level prediction and the level table, testing every word against
// the input's end (CCarefulBitReader). It runs near the end of the input and, pixel by pixel, as the
// reference path (VariantChoice::CarefulOnly); the fast loops (fastpixelstep.h) give the same results.
//
// Near the input's end the window of a lookup may reach past the last bit offered. Such a lookup
// decodes only when every value of the missing bits gives the same entry; otherwise the pixel depends
// on bits the host has not pushed yet: out of input while more may come, corrupt data once the input
// is finished.
#pragma once

#include <cstdint>

#include "carefulbitreader.h"
#include "huffmandecodetable.h"
#include "messages.h"
#include "pellixlossless/pellixformat.h"
#include "pixelcontext.h"

namespace Image {

// Whether the lookup of `bitBuffer` with only its low `bitCount` bits known (fewer than 16) gives the
// same entry whatever the missing bits are. Out of line: it runs for the last few pixels of an input.
[[gnu::noinline]] bool LookupIsDecided(const CHuffmanDecodeTable& table, std::uint32_t bitBuffer,
                                       std::uint32_t bitCount) noexcept;

// The careful loop of one context over one stretch of pixels, from `out` to `end` (at least one pixel,
// even when `end` is `out`), shaped as CFastLoop: the reader and the context's predictor are worked on
// in locals, so that the byte stores into the band buffer do not force them through memory.
template <std::uint32_t Shift> class CCarefulLoop {
public:
    CCarefulLoop(CCarefulBitReader& bits, CPixelContext& context, const std::uint8_t* levels,
                 std::uint8_t* out, std::uint8_t* end) noexcept
        : m_reader(bits), m_bits(bits), m_context(context), m_table(context.table->DecodeTable()),
          m_escapeSymbol(m_table.EscapeSymbol()), m_counts(context.counts), m_levels(levels),
          m_predictor(context.predictor), m_out(out), m_end(end) {}

    // True when the stretch is decoded; false when the input runs out first, with Out() and the reader
    // at the first pixel not decoded.
    bool Run() {
        bool decoded = true;
        do {
            if (!Pixel()) {
                decoded = false;
                break;
            }
        } while (++m_out < m_end);
        m_reader = m_bits;
        m_context.predictor = m_predictor;
        return decoded;
    }
    std::uint8_t* Out() const noexcept { return m_out; }

private:
    // The next pixel, or false with the reader where the pixel starts.
    bool Pixel() {
        const std::uint32_t count = m_bits.Count();
        if (count == 0) return false;
        if (count < CCarefulBitReader::kWordBits && !Decided()) [[unlikely]] {
            if (m_bits.InputFinished()) RaiseDataError();
            return false;
        }
        const CLookupEntry entry = m_table.LookUp(m_bits.Bits());
        if (count < entry.length) return false;
        const CCarefulBitReader start = m_bits;
        m_bits.Consume(entry.length);
        std::uint32_t symbol = entry.value;
        if (symbol == m_escapeSymbol) [[unlikely]] {
            if (m_bits.Count() < kEscapeBits) {
                m_bits = start; // back to the pixel's start, where an attempt may resume
                return false;
            }
            symbol = m_bits.Bits() & (kSymbolCount - 1);
            m_bits.Consume(kEscapeBits);
        }
        ++m_counts[symbol];
        *m_out = m_levels[NextLevel<Shift>(m_predictor, symbol)];
        return true;
    }

    // A lookup that consumes nothing leaves the bits as they are, so the last answer is kept: a run of
    // such pixels costs one test.
    bool Decided() noexcept {
        if (m_bits.Bits() == m_decidedBuffer && m_bits.Count() == m_decidedCount) return true;
        if (!LookupIsDecided(m_table, m_bits.Bits(), m_bits.Count())) return false;
        m_decidedBuffer = m_bits.Bits();
        m_decidedCount = m_bits.Count();
        return true;
    }

    CCarefulBitReader& m_reader;
    CCarefulBitReader m_bits;
    CPixelContext& m_context;
    const CHuffmanDecodeTable& m_table;
    std::uint32_t m_escapeSymbol;
    std::int32_t* m_counts;
    const std::uint8_t* m_levels;
    std::uint32_t m_predictor;
    std::uint8_t* m_out;
    std::uint8_t* m_end;
    std::uint32_t m_decidedBuffer = 0;
    std::uint32_t m_decidedCount = 0; // no lookup with 0 bits is ever asked
};

// Decodes the pixels from `out` to `end` in one context with CCarefulLoop; false when the input runs
// out first, with `out` and the reader at the first pixel not decoded.
template <std::uint32_t Shift>
inline bool DecodeCarefulPixels(CCarefulBitReader& bits, CPixelContext& context, const std::uint8_t* levels,
                                std::uint8_t*& out, std::uint8_t* end) {
    CCarefulLoop<Shift> loop(bits, context, levels, out, end);
    const bool decoded = loop.Run();
    out = loop.Out();
    return decoded;
}

} // namespace Image
