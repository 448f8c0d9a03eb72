// The two fixed tables that turn a decoded level (0 to 63) into an output byte, one for each mode.
#pragma once

#include <array>
#include <cstdint>

namespace Image {

using CLevelTable = std::array<std::uint8_t, 64>;

namespace detail {
constexpr CLevelTable MakeLevelTableWithReference() {
    CLevelTable table{};
    for (int level = 0; level < 64; ++level)
        table[level] = static_cast<std::uint8_t>(level == 0 ? 0 : level == 63 ? 255 : 4 * level + 2);
    return table;
}
constexpr CLevelTable MakeLevelTableWithoutReference() {
    CLevelTable table{};
    for (int level = 0; level < 64; ++level)
        table[level] = static_cast<std::uint8_t>(level < 32 ? 4 * level : 4 * level + 3);
    return table;
}
} // namespace detail

// Mode 0 (with reference runs), all four contexts: 0; 4 × level + 2 for levels 1 to 62; 255.
inline constexpr CLevelTable kLevelTableWithReference = detail::MakeLevelTableWithReference();
// Mode 1 (without reference): 4 × level below 32, 4 × level + 3 from 32 on (so 63 gives 255).
inline constexpr CLevelTable kLevelTableWithoutReference = detail::MakeLevelTableWithoutReference();

static_assert(kLevelTableWithReference[1] == 6 && kLevelTableWithReference[63] == 255);
static_assert(kLevelTableWithoutReference[31] == 124 && kLevelTableWithoutReference[32] == 131);

} // namespace Image
