// Encodes a whole greyscale image into a PLX container: quantisation to the mode's levels, the split
// into strips the decoder accepts, and one strip encoding per strip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "formats/netpbm.h"
#include "formats/plx.h"

namespace Pellix {

// With a mask: mode 0, the mask's black pixels forming the reference runs (same size as the image, at
// most 32767 wide). Without: mode 1. Strips of `stripHeight` rows (a positive multiple of 32; the last
// strip takes the rest), or one strip for the whole image when `stripHeight` is 0. Each byte is
// quantised to the nearest level (ties to the lower), so the decoded image is the quantised one.
// Throws std::invalid_argument for a strip height or mask that does not fit. `progress`, when given, is
// called after each strip with the number of strips encoded and their total (one call at a time).
// Strips are encoded on up to `threads` threads; the result does not depend on their number.
using StripProgress = std::function<void(std::size_t encoded, std::size_t total)>;
PlxImage EncodeImage(const GreyImage& image, const BilevelImage* mask, std::int32_t stripHeight = 0,
                     const StripProgress& progress = {}, std::int32_t threads = 1);
// The same with the mask packed, an eighth of the memory.
PlxImage EncodeImagePacked(const GreyImage& image, const PackedBilevelImage* mask,
                           std::int32_t stripHeight = 0, const StripProgress& progress = {},
                           std::int32_t threads = 1);

// What one strip is encoded from: its levels (rows x width, 0 to 63) and, in mode 0, the run lists of
// its rows and of the row below it when the image has one (as RunListsOfRows gives them).
struct StripInput {
    std::vector<std::uint8_t> levels;
    std::vector<std::vector<std::int32_t>> runLists;
};
// Called for each strip (from several threads at once) with its first row and its row count.
using StripSource = std::function<StripInput(std::int32_t start, std::int32_t rows)>;

// The strips of a width x height image taken from `source`, split as EncodeImage splits them, on up to
// `threads` threads. What the source throws for a strip ends the encoding; that of the first such
// strip is raised.
PlxImage EncodeStrips(std::int32_t width, std::int32_t height, bool withoutReference,
                      std::int32_t stripHeight, const StripSource& source, const StripProgress& progress = {},
                      std::int32_t threads = 1);

} // namespace Pellix
