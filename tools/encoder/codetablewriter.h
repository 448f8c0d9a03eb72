// Writes a code set as the code-table block the decoder parses: the block length, four header bytes
// and the sections of tables 0, 2, 1 and 3, every number most significant bit first.
#pragma once

#include <cstdint>
#include <vector>

#include "huffmancodetable.h"

namespace Pellix {

inline constexpr std::int32_t kCodeTableBlockLimit = 688; // the largest block a host stream may carry

// Bytes of one table's section: 65 fields of a 5-bit length and the code, rounded up to a byte.
std::int32_t CodeTableSectionBytes(const Image::CHuffmanEncodeTable& table);

// A plain code that always fits: every symbol its own 6-bit code (the symbol's value), no escape.
// Its section takes 89 bytes.
Image::CHuffmanEncodeTable FixedSixBitTable();

// The block for `set`. Four sections can take up to 684 bytes, so a block could exceed the limit;
// then the tables with the largest sections are replaced in `set` by FixedSixBitTable() until it fits,
// and the caller must code the band with the set as it is afterwards. Throws std::invalid_argument for
// an entry longer than 16 bits or with a code of 2^length or more.
std::vector<std::uint8_t> WriteCodeTables(Image::CHuffmanCodeSet& set);

} // namespace Pellix
