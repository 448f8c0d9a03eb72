// Run lists of a bilevel reference image, in the form the decoder takes from its host: per row the
// runs of black pixels as int32 entries (low half the first column, high half the column after the
// last), ended by the end mark -32769.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/netpbm.h"

namespace Pellix {

// The maximal runs of non-zero bytes in `row`.
std::vector<std::int32_t> RunListOfRow(const std::uint8_t* row, std::int32_t width);

// The lists of rows first to last, both included. Throws std::invalid_argument for rows outside the
// mask or a mask wider than 32767 (columns are 16-bit halves).
std::vector<std::vector<std::int32_t>> RunListsOfRows(const BilevelImage& mask, std::int32_t first,
                                                      std::int32_t last);
std::vector<std::vector<std::int32_t>> RunListsOfRows(const PackedBilevelImage& mask, std::int32_t first,
                                                      std::int32_t last);

} // namespace Pellix
