// Netpbm images for the tools: greyscale PGM (P5 and plain P2, maxval 255, or 63 for the 64 levels
// themselves) and bilevel PBM (P4 and plain P1).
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

inline constexpr std::int32_t kLevelsMaxval = 63; // a PGM of this maxval holds levels, not bytes

// A greyscale image, rows top to bottom, `width` bytes each: bytes 0 to 255 (maxval 255), or the
// codec's levels 0 to 63 (maxval 63).
struct GreyImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;
    std::int32_t maxval = 255;

    const std::uint8_t* Row(std::int32_t y) const { return pixels.data() + std::size_t(y) * width; }
};

// A bilevel image, one byte per pixel: 1 = black (a PBM bit 1), 0 = white.
struct BilevelImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;

    const std::uint8_t* Row(std::int32_t y) const { return pixels.data() + std::size_t(y) * width; }
};

// A bilevel image packed as a PBM raster is: RowBytes() bytes a row, the leftmost pixel in the most
// significant bit, 1 = black, the bits after the last pixel of a row 0. An eighth of the unpacked size.
struct PackedBilevelImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> bits;

    std::size_t RowBytes() const { return (std::size_t(width) + 7) / 8; }
    const std::uint8_t* Row(std::int32_t y) const { return bits.data() + std::size_t(y) * RowBytes(); }
};

PackedBilevelImage Packed(const BilevelImage& image);
BilevelImage Unpacked(const PackedBilevelImage& image);
// One row's pixels, one byte each (1 = black), into `pixels` (`width` bytes).
void UnpackRow(const PackedBilevelImage& image, std::int32_t y, std::uint8_t* pixels);

// Header: "P5", width, height, maxval, separated by whitespace and '#' comments, then exactly one
// whitespace byte (or a comment ending in a newline) before the raster. Only maxval 255 and 63 are
// accepted (with 63 no sample may be above it); bytes after the raster are rejected. "P2" has the
// same header and the samples as decimal numbers; only whitespace and comments may follow them.
GreyImage ReadPgm(std::span<const std::uint8_t> bytes);
// The header of a PGM at the start of `bytes` (FormatError as ReadPgm gives it), for reading the
// raster of a binary one in parts: it starts at `rasterOffset`.
struct PgmHeader {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t maxval = 0;
    bool plain = false;
    std::size_t rasterOffset = 0;
};
PgmHeader ReadPgmHeader(std::span<const std::uint8_t> bytes);
// The same, taking over the file's bytes for a binary raster instead of copying them.
GreyImage ReadPgmTakingBytes(std::vector<std::uint8_t>&& bytes);
// "P4", width, height; rows padded to whole bytes, most significant bit first, bit 1 = black. "P1":
// the pixels as the characters 0 and 1, whitespace between them optional.
BilevelImage ReadPbm(std::span<const std::uint8_t> bytes);
PackedBilevelImage ReadPbmPacked(std::span<const std::uint8_t> bytes); // the same, packed
// The same, taking over the file's bytes for a binary raster instead of copying them.
PackedBilevelImage ReadPbmPackedTakingBytes(std::vector<std::uint8_t>&& bytes);

// Binary writers (P5 with the image's maxval, P4); they throw FormatError for an image with a zero size or a
// pixel vector of the wrong size.
std::vector<std::uint8_t> WritePgm(const GreyImage& image);
std::vector<std::uint8_t> WritePbm(const BilevelImage& image);
std::vector<std::uint8_t> WritePbm(const PackedBilevelImage& image);

// File helpers; a file that cannot be opened, read or written is a FormatError naming the path.
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
GreyImage ReadPgmFile(const std::filesystem::path& path);
BilevelImage ReadPbmFile(const std::filesystem::path& path);

} // namespace Pellix
