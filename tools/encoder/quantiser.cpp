// Quantisation by a 256-entry lookup built once per mode from the level table.
#include "encoder/quantiser.h"

#include <array>
#include <cstdlib>
#include <stdexcept>

namespace Pellix {
namespace {

using CQuantisationTable = std::array<std::uint8_t, 256>;

// Scanning levels upwards and taking only strictly nearer ones keeps the lower level on a tie.
CQuantisationTable MakeQuantisationTable(const Image::CLevelTable& levels) {
    CQuantisationTable table{};
    for (std::int32_t byte = 0; byte < 256; ++byte) {
        // Level 0 is the first candidate, so the scan starts at 1. If levels 4 and 5 held 16 and
        // 20, byte 18 would be 2 away from both and stay at 4.
        std::int32_t best = 0;
        for (std::int32_t level = 1; level < 64; ++level) {
            if (std::abs(levels[level] - byte) < std::abs(levels[best] - byte)) best = level;
        }
        table[byte] = std::uint8_t(best);
    }
    return table;
}

const CQuantisationTable& QuantisationTable(bool withoutReference) {
    // Both tables are built on the first call, whichever mode it asks for, and are reused from
    // then on. Initialisation of function-local statics is thread-safe in C++, and the tables are
    // const afterwards.
    static const CQuantisationTable withReference = MakeQuantisationTable(Image::kLevelTableWithReference);
    static const CQuantisationTable without = MakeQuantisationTable(Image::kLevelTableWithoutReference);
    return withoutReference ? without : withReference;
}

} // namespace

const Image::CLevelTable& LevelTable(bool withoutReference) {
    return withoutReference ? Image::kLevelTableWithoutReference : Image::kLevelTableWithReference;
}

std::vector<std::uint8_t> QuantiseToLevels(std::span<const std::uint8_t> bytes, bool withoutReference) {
    const CQuantisationTable& table = QuantisationTable(withoutReference);
    std::vector<std::uint8_t> levels;
    levels.reserve(bytes.size());
    // The table has an entry for every 8-bit value, so the lookup needs no range check.
    for (std::uint8_t byte : bytes) levels.push_back(table[byte]);
    return levels;
}

std::vector<std::uint8_t> LevelsToBytes(std::span<const std::uint8_t> levels, bool withoutReference) {
    const Image::CLevelTable& table = LevelTable(withoutReference);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(levels.size());
    for (std::uint8_t level : levels) {
        // Must precede the lookup, because the level table is indexed by level and valid levels
        // end at 63. One bad level rejects the whole call.
        if (level > 63) throw std::invalid_argument("level above 63");
        bytes.push_back(table[level]);
    }
    return bytes;
}

} // namespace Pellix
