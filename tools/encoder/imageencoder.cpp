// The image encoder: each strip sees its own rows and, in mode 0, the run list of the row below it
// when there is one, exactly the lists the decoder collects for the strip.
#include "encoder/imageencoder.h"

#include <algorithm>
#include <span>
#include <stdexcept>

#include "encoder/quantiser.h"
#include "encoder/runlists.h"
#include "encoder/stripencoder.h"

namespace Pellix {
namespace {

// Runs before any other work, so the code after it can convert width and height to unsigned types
// and divide by the strip height without testing them again.
void CheckInput(const GreyImage& image, const BilevelImage* mask, std::int32_t stripHeight) {
    // The sign tests come first: only sizes of at least 1 reach the casts and the product, so a
    // negative size cannot turn into a huge unsigned one.
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() != std::size_t(image.width) * std::size_t(image.height)) {
        throw std::invalid_argument("image encoder: empty image or pixel count not width x height");
    }
    if (stripHeight < 0 || stripHeight % kBandRows != 0) {
        throw std::invalid_argument("image encoder: strip height must be a multiple of 32 (or 0: one strip)");
    }
    if (mask != nullptr && (mask->width != image.width || mask->height != image.height)) {
        throw std::invalid_argument("image encoder: mask and image differ in size");
    }
}

} // namespace

PlxImage EncodeImage(const GreyImage& image, const BilevelImage* mask, std::int32_t stripHeight,
                     const StripProgress& progress) {
    CheckInput(image, mask, stripHeight);
    const bool withoutReference = mask == nullptr;
    // The whole image is quantised once and the strips are cut from the result. The same mode flag
    // picks the level table, the container attribute and the strip encoder, and these three must
    // agree.
    const std::vector<std::uint8_t> levels = QuantiseToLevels(image.pixels, withoutReference);
    const std::int32_t rowsPerStrip = stripHeight == 0 ? image.height : stripHeight;
    // Rounds up so that a short last strip counts: height 100 in strips of 32 gives (100 + 31) /
    // 32 = 4, the last one with 4 rows.
    const std::size_t stripCount = (std::size_t(image.height) + std::size_t(rowsPerStrip) - 1) / rowsPerStrip;

    PlxImage plx;
    plx.width = std::uint32_t(image.width);
    plx.height = std::uint32_t(image.height);
    plx.attributes = withoutReference ? kPlxWithoutReference : 0;
    for (std::int32_t start = 0; start < image.height; start += rowsPerStrip) {
        const std::int32_t rows = std::min(rowsPerStrip, image.height - start);
        const auto stripLevels =
            std::span(levels).subspan(std::size_t(start) * image.width, std::size_t(rows) * image.width);
        EncodedStrip strip;
        if (withoutReference) {
            strip = EncodeStripWithoutReference(stripLevels, image.width, rows);
        } else {
            // The strip's rows and the row below it, if the image has one.
            const std::int32_t last = std::min(start + rows, image.height - 1);
            // The clamp on `last` decides how many lists go along. With height 100 and strips of
            // 32, the strip at 64 takes rows 64 to 96, which is 33 lists, and the strip at 96
            // takes rows 96 to 99, which is 4 lists for 4 rows.
            strip =
                EncodeStripWithReference(stripLevels, image.width, rows, RunListsOfRows(*mask, start, last));
        }
        plx.strips.push_back(PlxStrip{std::uint32_t(start), std::uint32_t(rows), std::move(strip.codeTables),
                                      std::move(strip.data)});
        // Called after the push, so the size already counts this strip.
        if (progress) progress(plx.strips.size(), stripCount);
    }
    return plx;
}

} // namespace Pellix
