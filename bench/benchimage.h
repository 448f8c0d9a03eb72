// The image a benchmark run works on: a greyscale picture quantised to the 64 levels of each mode,
// the bytes the decoder gives back for it, and the thresholded mask that serves as reference in mode 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/netpbm.h"

namespace Bench {

inline constexpr std::int32_t kModeCount = 2;
// Pixels darker than this are black in the mask (the runs of mode 0).
inline constexpr std::uint8_t kMaskThreshold = 128;

// The level whose byte in the mode's level table lies nearest to `pixel`; of two equally near the
// lower one. Mode 0 uses the table of decoding with reference runs, mode 1 the one without.
std::uint8_t QuantiseToLevel(std::uint8_t pixel, std::int32_t mode);

struct BenchImage {
    std::string name; // the file name, for tables
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> levels[kModeCount]; // 0 to 63 per pixel, row after row
    std::vector<std::uint8_t> pixels[kModeCount]; // the levels through the mode's level table
    std::vector<std::uint8_t> mask;               // 1 = black (pixel < kMaskThreshold)
    // The mask's rows as run lists (first column low, column after the last high), each ended by the
    // end mark.
    std::vector<std::vector<std::int32_t>> runLists;

    std::int64_t PixelCount() const { return std::int64_t(width) * height; }
};

BenchImage PrepareImage(const Pellix::GreyImage& picture, std::string name);
// Reads a PGM file; Pellix::FormatError when it is not one.
BenchImage LoadImage(const std::filesystem::path& path);

} // namespace Bench
