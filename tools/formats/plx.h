// The PLX container: a whole compressed image as one or more strips, each with the code-table block of
// its first band (as it sits on a host stream) and its compressed data. Little-endian throughout.
// Version 2 adds a CRC-32C of each strip's block and data and one of the reference image the image was
// encoded against; version 1 has no checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "formats/netpbm.h" // FormatError

namespace Pellix {

inline constexpr std::uint32_t kPlxWithoutReference = 1; // attribute bit 0: mode 1
inline constexpr std::int32_t kMinCodeTableBlockBytes = 168;
inline constexpr std::int32_t kMaxCodeTableBlockBytes = 688;
inline constexpr std::int32_t kStripAlignment = 32; // band height

struct PlxStrip {
    std::uint32_t start = 0;  // image row index of the first row
    std::uint32_t height = 0; // rows
    // The whole block, its own 32-bit length first: codeTables.size() equals that length.
    std::vector<std::uint8_t> codeTables;
    std::vector<std::uint8_t> data; // the bands' compressed data back to back
    // Version 2: the CRC-32C of `codeTables` and of `data` as the file states them.
    std::uint32_t codeTablesCrc = 0;
    std::uint32_t dataCrc = 0;

    bool CodeTablesIntact() const;
    bool DataIntact() const;
};

// A strip as it sits in bytes held elsewhere (a container file read whole): the same fields, its
// block and data viewed where they are, so that decoding a file copies none of them.
struct PlxStripView {
    std::uint32_t start = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> codeTables;
    std::span<const std::uint8_t> data;
    std::uint32_t codeTablesCrc = 0;
    std::uint32_t dataCrc = 0;

    PlxStripView() = default;
    PlxStripView(const PlxStrip& strip) // views `strip`, which must outlive the view
        : start(strip.start), height(strip.height), codeTables(strip.codeTables), data(strip.data),
          codeTablesCrc(strip.codeTablesCrc), dataCrc(strip.dataCrc) {}

    bool CodeTablesIntact() const;
    bool DataIntact() const;
};

// What a container states about the whole image.
struct PlxHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t attributes = 0;
    std::uint32_t container = 1; // the container version: 1 or 2
    // Version 2, mode 0: the ReferenceDigest of the reference image; 0 in mode 1.
    std::uint32_t referenceDigest = 0;

    bool WithoutReference() const { return (attributes & kPlxWithoutReference) != 0; }
    bool HasChecks() const { return container >= 2; }
};

struct PlxImage : PlxHeader {
    std::vector<PlxStrip> strips;
};

// An image whose strips are views; what decodes a PLX image takes this.
struct PlxImageView : PlxHeader {
    std::vector<PlxStripView> strips;

    PlxImageView() = default;
    PlxImageView(const PlxImage& image) // views `image`, which must outlive the view
        : PlxHeader(image), strips(image.strips.begin(), image.strips.end()) {}
};

// The CRC-32C of the reference image's packed rows: ceil(width / 8) bytes a row, the leftmost pixel in
// the most significant bit, 1 for black, the bits after the last pixel 0 (a PBM raster with clean
// padding).
std::uint32_t ReferenceDigest(const BilevelImage& mask);
std::uint32_t ReferenceDigest(const PackedBilevelImage& mask);

// Makes `image` a version-2 image: its strips' CRCs computed from their bytes, the digest of `mask`
// (null in mode 1) kept.
void AddChecks(PlxImage& image, const BilevelImage* mask);

// Parses a container of either version (the stored CRCs are kept, not checked). Throws FormatError for a
// wrong magic, a truncated file or trailing bytes, a zero or oversized width or height, no strips, a
// code-table block length outside 168..688, strips out of order, overlapping, leaving rows out or reaching
// past the image, and a strip other than the last whose start or height is not a multiple of 32.
PlxImage ReadPlx(std::span<const std::uint8_t> bytes);
// As ReadPlx, the strips viewing `bytes`, which must outlive the image.
PlxImageView ReadPlxView(std::span<const std::uint8_t> bytes);

// Checks the same rules (and that each block's stored length equals its size), then serialises in the
// image's container version, with the CRCs it holds.
std::vector<std::uint8_t> WritePlx(const PlxImage& image);

// Throws FormatError when `image` breaks one of the rules above.
void ValidatePlx(const PlxImage& image);

PlxImage ReadPlxFile(const std::filesystem::path& path);
void WritePlxFile(const std::filesystem::path& path, const PlxImage& image);

} // namespace Pellix
