// Encodes one strip of 64-level pixels into its code-table block and compressed data, in bands of
// 32 rows (the last band may be shorter), as the module's band driver decodes it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "encoder/bandcoder.h" // HeaderBytes
#include "pellixlossless/pellixformat.h"

namespace Pellix {

using Image::kBandRows;

struct EncodedStrip {
    std::vector<std::uint8_t> codeTables; // the block, its 32-bit length first
    std::vector<std::uint8_t> data;       // the bands' data back to back, each a whole number of words
};

// Mode 1: every pixel in context 1. `levels` holds rows x width levels (0 to 63), row after row.
// A short last band is only decodable when the strip ends at the image's last row; the caller splits
// the image accordingly. Throws std::invalid_argument for bad sizes or levels above 63.
// `firstBandHeader` fixes the first band's header bytes; by default each is the mean level of its
// context in the first band (byte 0: of the run edge, which it also seeds).
EncodedStrip EncodeStripWithoutReference(std::span<const std::uint8_t> levels, std::int32_t width,
                                         std::int32_t rows,
                                         std::optional<HeaderBytes> firstBandHeader = std::nullopt);

// Mode 0: each pixel in the context of its class, from the reference runs of its row and of the rows
// above and below. `runLists` holds one run list per strip row (int32 entries, low half the first
// column, high half the column after the last, ended by the end mark -32769) and, when the strip ends
// above the image's last row, one more: the row below the strip. The strip's first row has no row
// above, as in the decoder. Runs must increase, lie within the row and not overlap; touching runs are
// allowed (each junction costs one codeword). The width is at most 32767. Throws std::invalid_argument
// for bad sizes, levels or run lists.
EncodedStrip EncodeStripWithReference(std::span<const std::uint8_t> levels, std::int32_t width,
                                      std::int32_t rows, std::span<const std::vector<std::int32_t>> runLists,
                                      std::optional<HeaderBytes> firstBandHeader = std::nullopt);

} // namespace Pellix
