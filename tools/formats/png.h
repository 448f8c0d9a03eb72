// PNG images for the tools, through libpng: 8-bit grey pictures in and out, 1-bit masks in and out,
// and a row writer for results written band by band. Builds without libpng (the Windows cross build)
// have none of it: PngSupported() is false and every function throws FormatError.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "formats/netpbm.h"

namespace Pellix {

bool PngSupported();
// Whether `bytes` start with the PNG signature.
bool IsPng(std::span<const std::uint8_t> bytes);

// A grey PNG of 1, 2, 4 or 8 bits (values scaled to 0..255). Other PNGs (16 bits, colour, palette,
// alpha) are refused naming what they hold, unless `toGrey`: then 16-bit samples keep their high byte,
// a palette is expanded, colour becomes grey as 0.2126 R + 0.7152 G + 0.0722 B and alpha is dropped.
GreyImage ReadPngGrey(std::span<const std::uint8_t> bytes, bool toGrey);
// A 1-bit grey PNG; black (0) pixels are the mask's black pixels (1).
BilevelImage ReadPngMask(std::span<const std::uint8_t> bytes);
PackedBilevelImage ReadPngMaskPacked(std::span<const std::uint8_t> bytes); // the same, packed

std::vector<std::uint8_t> WritePngGrey(const GreyImage& image);
std::vector<std::uint8_t> WritePngMask(const BilevelImage& image);
std::vector<std::uint8_t> WritePngMask(const PackedBilevelImage& image);

// Writes an 8-bit grey PNG row by row; each call hands the bytes made so far to `sink`.
class CPngRowWriter {
public:
    using Sink = std::function<void(std::span<const std::uint8_t>)>;
    CPngRowWriter(std::int32_t width, std::int32_t height, Sink sink);
    ~CPngRowWriter();
    CPngRowWriter(const CPngRowWriter&) = delete;
    CPngRowWriter& operator=(const CPngRowWriter&) = delete;

    // Whole rows, top to bottom; after the last row the file is complete.
    void WriteRows(std::span<const std::uint8_t> rows);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Pellix
