// Fixtures for the row decoder tests: a bit writer for the compressed stream, small code tables with
// known codes, and Huffman decoders made ready for a band.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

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

inline Image::CHuffmanCode Code(std::uint16_t code, std::uint8_t length) {
    return Image::CHuffmanCode{code, length};
}

// Escape code 0 of 9 bits; symbol 0 code 1 of 1 bit; every other symbol escaped.
inline Image::CHuffmanEncodeTable ExampleTable() {
    Image::CHuffmanEncodeTable table;
    table.escape = Code(0, 9);
    for (auto& entry : table.entries) entry = table.escape;
    table.entries[0] = Code(1, 1);
    return table;
}

// Every entry empty: symbol 0 is the escape symbol with an empty code, every pixel six raw bits.
inline Image::CHuffmanEncodeTable RawTable() {
    return Image::CHuffmanEncodeTable{};
}

// Symbols 0 to 6 with the 3-bit codes 0 to 6; the escape is code 7 of 3 bits.
inline Image::CHuffmanEncodeTable ThreeBitTable() {
    Image::CHuffmanEncodeTable table;
    table.escape = Code(7, 3);
    for (auto& entry : table.entries) entry = table.escape;
    for (std::uint16_t s = 0; s < 7; ++s) table.entries[s] = Code(s, 3);
    return table;
}

// Every symbol escaped with a 16-bit escape code: 22 bits a pixel, the most a pixel can take.
inline Image::CHuffmanEncodeTable LongEscapeTable() {
    Image::CHuffmanEncodeTable table;
    table.escape = Code(0, 16);
    for (auto& entry : table.entries) entry = table.escape;
    return table;
}

inline Image::CHuffmanCodeSet CodeSet(const Image::CHuffmanEncodeTable& table, std::uint8_t b0,
                                      std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
    Image::CHuffmanCodeSet set;
    for (auto& t : set.tables) t = table;
    set.headerBytes[0] = b0;
    set.headerBytes[1] = b1;
    set.headerBytes[2] = b2;
    set.headerBytes[3] = b3;
    return set;
}

// A Huffman decoder in framework memory with its decode tables built from `set`.
inline std::unique_ptr<Image::CHuffmanDecoder> ReadyDecoder(std::int32_t width, bool withoutReference,
                                                            const Image::CHuffmanCodeSet& set) {
    auto decoder = std::make_unique<Image::CHuffmanDecoder>(width, withoutReference);
    EXPECT_TRUE(decoder->BuildDecodeTables(set));
    return decoder;
}

} // namespace PellixTest
