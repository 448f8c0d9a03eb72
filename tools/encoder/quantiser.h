// Maps 8-bit pixels to the 64 levels the codec stores, and levels back to the bytes a decoder outputs,
// through the level table of the mode.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "leveltables.h"

namespace Pellix {

// The mode's level table: mode 1 (without reference) or mode 0.
const Image::CLevelTable& LevelTable(bool withoutReference);

// Each byte becomes the level whose table value is nearest; of two equally near, the lower level.
// Bytes that are table values map to their own level, so a decoded image quantises to its levels.
std::vector<std::uint8_t> QuantiseToLevels(std::span<const std::uint8_t> bytes, bool withoutReference);

// The decoder's output for these levels (each 0 to 63; std::invalid_argument otherwise).
std::vector<std::uint8_t> LevelsToBytes(std::span<const std::uint8_t> levels, bool withoutReference);

} // namespace Pellix
