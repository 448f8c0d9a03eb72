// Fixtures for the row decoder tests: a bit writer for the compressed stream and Huffman decoders made
// ready for a band (the code tables with known codes come with codetables.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "codetables.h"
#include "huffmancodetable.h"
#include "huffmandecoder.h"

namespace PellixTest {

// Writes the compressed stream: bits from bit 0 of each byte up, padded to whole 16-bit words.
class CStreamWriter {
public:
    // `length` bits of `value`, bit 0 first.
    void Put(std::uint32_t value, std::int32_t length) {
        for (std::int32_t i = 0; i < length; ++i) PutBit((value >> i) & 1);
    }
    void PutBits(std::initializer_list<int> bits) {
        for (int bit : bits) PutBit(static_cast<std::uint32_t>(bit));
    }
    void PutCode(const Image::CHuffmanCode& code) { Put(code.code, code.length); }
    // A symbol in a table: its own code, or the escape code and the six raw bits.
    void PutSymbol(const Image::CHuffmanEncodeTable& table, std::uint32_t symbol) {
        const Image::CHuffmanCode& entry = table.entries[symbol];
        PutCode(entry);
        if (entry == table.escape) Put(symbol, 6);
    }
    std::int64_t BitCount() const { return m_bits; }
    // The bytes so far, padded with `fill` bits to a whole word.
    std::vector<std::uint8_t> Bytes(bool fill = false) const {
        std::vector<std::uint8_t> bytes = m_bytes;
        if (fill && m_bits % 8 != 0 && !bytes.empty())
            bytes.back() |= static_cast<std::uint8_t>(0xFF << (m_bits % 8));
        if (bytes.size() % 2 != 0) bytes.push_back(fill ? 0xFF : 0x00);
        return bytes;
    }

private:
    void PutBit(std::uint32_t bit) {
        if (m_bits % 8 == 0) m_bytes.push_back(0);
        m_bytes.back() |= static_cast<std::uint8_t>(bit << (m_bits % 8));
        ++m_bits;
    }

    std::vector<std::uint8_t> m_bytes;
    std::int64_t m_bits = 0;
};

// A Huffman decoder in framework memory with its decode tables built from `set`.
inline std::unique_ptr<Image::CHuffmanDecoder> ReadyDecoder(std::int32_t width, bool withoutReference,
                                                            const Image::CHuffmanCodeSet& set) {
    auto decoder = std::make_unique<Image::CHuffmanDecoder>(width, withoutReference);
    EXPECT_TRUE(decoder->BuildDecodeTables(set));
    return decoder;
}

} // namespace PellixTest
