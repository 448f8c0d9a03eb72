// Quantisation to the mode's levels: nearest table value with ties to the lower level, table values
// mapping to their own levels, and levels back to the decoder's bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "encoder/quantiser.h"

namespace {

TEST(QuantiserTest, NearestLevelWithTiesToTheLower) {
    struct Case {
        bool withoutReference;
        std::uint8_t byte;
        std::uint8_t level;
    };
    const Case cases[] = {
        {false, 2, 0},    {false, 3, 0},    {false, 4, 1},   {false, 8, 1},   {false, 252, 62},
        {false, 253, 63}, {false, 255, 63}, {true, 2, 0},    {true, 3, 1},    {true, 126, 31},
        {true, 127, 31},  {true, 128, 32},  {true, 131, 32}, {true, 253, 62}, {true, 254, 63},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Pellix::QuantiseToLevels(std::vector<std::uint8_t>{c.byte}, c.withoutReference)[0], c.level)
            << "byte " << int(c.byte) << (c.withoutReference ? " mode 1" : " mode 0");
    }
}

// Every byte of both modes: no level is nearer, and no lower level is as near.
TEST(QuantiserTest, EveryByteTakesTheLowestNearestLevel) {
    for (bool withoutReference : {false, true}) {
        const Image::CLevelTable& table = Pellix::LevelTable(withoutReference);
        std::vector<std::uint8_t> bytes;
        for (int b = 0; b < 256; ++b) bytes.push_back(std::uint8_t(b));
        const std::vector<std::uint8_t> levels = Pellix::QuantiseToLevels(bytes, withoutReference);
        for (int b = 0; b < 256; ++b) {
            const int distance = std::abs(table[levels[b]] - b);
            for (int level = 0; level < 64; ++level) {
                const int other = std::abs(table[level] - b);
                EXPECT_TRUE(other > distance || (other == distance && level >= levels[b]))
                    << b << " " << level;
            }
        }
    }
}

TEST(QuantiserTest, DecodedBytesQuantiseToTheirLevels) {
    for (bool withoutReference : {false, true}) {
        std::vector<std::uint8_t> levels;
        for (int level = 0; level < 64; ++level) levels.push_back(std::uint8_t(level));
        const std::vector<std::uint8_t> bytes = Pellix::LevelsToBytes(levels, withoutReference);
        EXPECT_EQ(bytes[1], withoutReference ? 4 : 6);
        EXPECT_EQ(Pellix::QuantiseToLevels(bytes, withoutReference), levels);
    }
    EXPECT_THROW(Pellix::LevelsToBytes(std::vector<std::uint8_t>{64}, false), std::invalid_argument);
}

} // namespace
