// Fuzzes the tools' file readers: the first byte picks PGM, PBM or PLX, the rest is the file. A
// reader either throws FormatError or returns an image that is consistent, that its writer accepts,
// and that reads back the same from what the writer made of it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/netpbm.h"
#include "formats/plx.h"
#include "fuzzcheck.h"

namespace {

// The reader's result, or nothing when it rejects the file. What the writer and the second read do
// with an accepted image runs outside this, so their FormatError is a finding.
template <class Reader>
auto ReadOrNothing(Reader read, std::span<const std::uint8_t> file) -> std::optional<decltype(read(file))> {
    try {
        return read(file);
    } catch (const Pellix::FormatError&) {
        return std::nullopt;
    }
}

template <class Image> void CheckRaster(const Image& image) {
    Fuzz::Check(image.width > 0 && image.height > 0, "image with a zero size read");
    Fuzz::Check(image.pixels.size() == std::size_t(image.width) * std::size_t(image.height),
                "pixel count differs from width x height");
}

void FuzzPgm(std::span<const std::uint8_t> file) {
    const auto read = ReadOrNothing(Pellix::ReadPgm, file);
    if (!read) return;
    const Pellix::GreyImage& image = *read;
    CheckRaster(image);
    const Pellix::GreyImage again = Pellix::ReadPgm(Pellix::WritePgm(image));
    Fuzz::Check(again.width == image.width && again.height == image.height && again.pixels == image.pixels,
                "PGM does not read back the same");
}

void FuzzPbm(std::span<const std::uint8_t> file) {
    const auto read = ReadOrNothing(Pellix::ReadPbm, file);
    if (!read) return;
    const Pellix::BilevelImage& image = *read;
    CheckRaster(image);
    for (std::uint8_t pixel : image.pixels) Fuzz::Check(pixel <= 1, "PBM pixel other than 0 or 1");
    const Pellix::BilevelImage again = Pellix::ReadPbm(Pellix::WritePbm(image));
    Fuzz::Check(again.width == image.width && again.height == image.height && again.pixels == image.pixels,
                "PBM does not read back the same");
}

// The container has one spelling per image, so the writer must give back the very bytes read.
void FuzzPlx(std::span<const std::uint8_t> file) {
    const auto read = ReadOrNothing(Pellix::ReadPlx, file);
    if (!read) return;
    const Pellix::PlxImage& image = *read;
    Fuzz::Check(!image.strips.empty(), "PLX without strips read");
    std::uint64_t rows = 0;
    for (const Pellix::PlxStrip& strip : image.strips) {
        Fuzz::Check(strip.start == rows, "PLX strips leave a gap or overlap");
        rows += strip.height;
        Fuzz::Check(strip.codeTables.size() >= std::size_t(Pellix::kMinCodeTableBlockBytes) &&
                        strip.codeTables.size() <= std::size_t(Pellix::kMaxCodeTableBlockBytes),
                    "PLX code-table block size outside 168..688");
    }
    Fuzz::Check(rows == image.height, "PLX strips do not cover the image");
    const std::vector<std::uint8_t> written = Pellix::WritePlx(image);
    Fuzz::Check(written.size() == file.size() && std::equal(written.begin(), written.end(), file.begin()),
                "PLX does not write back the bytes read");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        FuzzPgm(file);
        break;
    case 1:
        FuzzPbm(file);
        break;
    default:
        FuzzPlx(file);
        break;
    }
    return 0;
}
