// Code tables with known codes for the tests of the table parse, the block writer, the decode tables
// and the decoders, the code sets made of them, and a field-by-field comparison of two tables.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "huffmancodetable.h"

namespace PellixTest {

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

// `table` for all four contexts, with the header bytes b0 to b3.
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

inline void ExpectSameTable(const Image::CHuffmanEncodeTable& actual,
                            const Image::CHuffmanEncodeTable& expected) {
    EXPECT_EQ(actual.escape, expected.escape);
    for (std::int32_t s = 0; s < Image::kSymbolCount; ++s)
        EXPECT_EQ(actual.entries[s], expected.entries[s]) << "symbol " << s;
}

} // namespace PellixTest
