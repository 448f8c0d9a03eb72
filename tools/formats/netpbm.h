// Binary Netpbm images for the tools: 8-bit greyscale PGM (P5, maxval 255) and bilevel PBM (P4).
// Readers validate strictly and throw Pellix::FormatError with a message that names the fault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace Pellix {

// Every reader of the tools' file formats reports bad input with this exception; what() says what
// is wrong and where. Nothing else escapes a reader except std::bad_alloc.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An 8-bit greyscale image, rows top to bottom, `width` bytes each.
struct GreyImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;

    const std::uint8_t* Row(std::int32_t y) const { return pixels.data() + std::size_t(y) * width; }
};

// A bilevel image, one byte per pixel: 1 = black (a PBM bit 1), 0 = white.
struct BilevelImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;

    const std::uint8_t* Row(std::int32_t y) const { return pixels.data() + std::size_t(y) * width; }
};

// Header: "P5", width, height, maxval, separated by whitespace and '#' comments, then exactly one
// whitespace byte (or a comment ending in a newline) before the raster. Only maxval 255 is accepted;
// bytes after the raster are rejected.
GreyImage ReadPgm(std::span<const std::uint8_t> bytes);
// "P4", width, height; rows padded to whole bytes, most significant bit first, bit 1 = black.
BilevelImage ReadPbm(std::span<const std::uint8_t> bytes);

// Writers throw FormatError for an image with a zero size or a pixel vector of the wrong size.
std::vector<std::uint8_t> WritePgm(const GreyImage& image);
std::vector<std::uint8_t> WritePbm(const BilevelImage& image);

// File helpers; a file that cannot be opened, read or written is a FormatError naming the path.
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
GreyImage ReadPgmFile(const std::filesystem::path& path);
BilevelImage ReadPbmFile(const std::filesystem::path& path);

} // namespace Pellix
