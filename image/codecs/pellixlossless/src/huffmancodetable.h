// Code tables of the Huffman code model: the codes of one context with its escape entry, the set of
// four tables with their predictor header bytes, and the parse of the stored code-table block.
#pragma once

#include <cstdint>

#include "pellixlossless/pellixformat.h"

namespace Image {

// One codeword: bit 0 of `code` is the first bit on the compressed stream. Length 0 means no code.
struct CHuffmanCode {
    std::uint16_t code = 0;
    std::uint8_t length = 0;

    friend bool operator==(const CHuffmanCode&, const CHuffmanCode&) = default;
};

// The code table of one context. A symbol whose entry equals the escape entry is sent as six raw
// bits after the escape code; an escape entry of length 0 means the table has no escape.
class CHuffmanEncodeTable {
public:
    // Every entry and the escape entry back to code 0, length 0.
    void Clear() noexcept;

    CHuffmanCode escape;
    CHuffmanCode entries[kSymbolCount];

    friend bool operator==(const CHuffmanEncodeTable&, const CHuffmanEncodeTable&) = default;
};

// The codes of one band: table k and header byte k (the predictor level) for context k.
struct CHuffmanCodeSet {
    CHuffmanEncodeTable tables[kContextCount];
    std::uint8_t headerBytes[kContextCount] = {};

    friend bool operator==(const CHuffmanCodeSet&, const CHuffmanCodeSet&) = default;
};

// Parses a code-table block of `byteCount` bytes into `set`. False when the block does not parse
// (a length field above 16, or a block that ends before its four sections); `set` is then unusable.
bool ParseCodeTables(const std::uint8_t* block, std::int32_t byteCount, CHuffmanCodeSet& set);

} // namespace Image
