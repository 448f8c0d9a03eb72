// The careful pixel step shared by both row decoders: one codeword of a context from the bit stream,
// the escape, the symbol count, the level prediction and the level table, testing every word against
// the input's end. It runs near the end of the input and, pixel by pixel, as the reference path
// (VariantChoice::CarefulOnly); the fast loops (fastpixelstep.h) give the same results.
//
// The stream is read as 16-bit little-endian words, taken from bit 0 up. The bit buffer holds the
// bits read but not yet consumed, the next one in bit 0, and the bits above the bit count are 0. After
// every consumption a word is loaded if fewer than 16 bits are left and a whole word remains, so the
// buffer holds at most 31 bits, and at least 16 while input remains: enough for any codeword. When
// the bits run short the step answers out of input.
#pragma once

#include <cstdint>

#include "huffmandecoder.h"
#include "leveltables.h"

namespace Image {

inline constexpr std::int32_t kOutOfInput = -1;
inline constexpr std::uint32_t kEscapeBits = 6; // an escaped symbol follows its escape code raw

// The secondary lookup of a codeword longer than 8 bits; kept out of line so that the short-code path
// stays small. Raises the check failure when the primary entry names a table that is not in use.
[[gnu::noinline]] CLookupEntry LookUpLongCode(const CHuffmanDecodeTable& table, CLookupEntry primaryEntry,
                                              std::uint32_t bitBuffer);

// The decoder state a stretch of pixels of one context works on, copied into locals at its start and
// back at its end, so that the byte stores into the band buffer do not force it through memory.
template <std::int32_t Context> class CPixelDecoder {
    static_assert(Context >= 0 && Context < kContextCount);
    static constexpr std::uint32_t kShift = kLevelShift[Context];

public:
    CPixelDecoder(CHuffmanDecoder& decoder, const std::uint8_t* read, const std::uint8_t* inputEnd,
                  const CLevelTable& levels) noexcept
        : m_table(decoder.m_decodeTables[Context]), m_primary(m_table.Primary()),
          m_escapeSymbol(m_table.EscapeSymbol()), m_counts(decoder.m_counts[Context]),
          m_levels(levels.data()), m_predictor(decoder.m_predictors[kPredictorSlot[Context]]),
          m_bitBuffer(decoder.m_bitBuffer), m_bitCount(decoder.m_bitCount), m_read(read),
          m_inputEnd(inputEnd) {}

    // The next pixel's output byte, or kOutOfInput.
    std::int32_t DecodePixel() {
        if (m_bitCount == 0) return kOutOfInput;
        CLookupEntry entry = m_primary[m_bitBuffer & 0xFF];
        if (entry.length > CHuffmanDecodeTable::kIndexBits) [[unlikely]]
            entry = LookUpLongCode(m_table, entry, m_bitBuffer);
        if (m_bitCount < entry.length) return kOutOfInput;
        Consume(entry.length);
        std::uint32_t symbol = entry.value;
        if (symbol == m_escapeSymbol) [[unlikely]] {
            if (m_bitCount < kEscapeBits) return kOutOfInput;
            symbol = m_bitBuffer & (kSymbolCount - 1);
            Consume(kEscapeBits);
        }
        ++m_counts[symbol];
        std::uint32_t predicted = m_predictor >> kShift;
        std::uint32_t level = (symbol + predicted) & (kSymbolCount - 1);
        m_predictor = m_predictor - predicted + level;
        return m_levels[level];
    }

    // Hands the bit reader and the predictor back to the decoder.
    void Save(CHuffmanDecoder& decoder, const std::uint8_t*& read) const noexcept {
        decoder.m_bitBuffer = m_bitBuffer;
        decoder.m_bitCount = m_bitCount;
        decoder.m_predictors[kPredictorSlot[Context]] = m_predictor;
        read = m_read;
    }

private:
    void Consume(std::uint32_t bits) noexcept {
        m_bitBuffer >>= bits;
        m_bitCount -= bits;
        if (m_bitCount < 16 && m_inputEnd - m_read >= 2) {
            m_bitBuffer |= static_cast<std::uint32_t>(m_read[0] | m_read[1] << 8) << m_bitCount;
            m_read += 2;
            m_bitCount += 16;
        }
    }

    const CHuffmanDecodeTable& m_table;
    const CLookupEntry* m_primary;
    std::uint32_t m_escapeSymbol;
    std::int32_t* m_counts;
    const std::uint8_t* m_levels;
    std::uint32_t m_predictor;
    std::uint32_t m_bitBuffer;
    std::uint32_t m_bitCount;
    const std::uint8_t* m_read;
    const std::uint8_t* m_inputEnd;
};

} // namespace Image
