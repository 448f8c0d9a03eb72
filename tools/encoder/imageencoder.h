// Encodes a whole greyscale image into a PLX container: quantisation to the mode's levels, the split
// into strips the decoder accepts, and one strip encoding per strip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "formats/netpbm.h"
#include "formats/plx.h"

namespace Pellix {

// With a mask: mode 0, the mask's black pixels forming the reference runs (same size as the image, at
// most 32767 wide). Without: mode 1. Strips of `stripHeight` rows (a positive multiple of 32; the last
// strip takes the rest), or one strip for the whole image when `stripHeight` is 0. Each byte is
// quantised to the nearest level (ties to the lower), so the decoded image is the quantised one.
// Throws std::invalid_argument for a strip height or mask that does not fit. `progress`, when given, is
// called after each strip with the number of strips encoded and their total.
using StripProgress = std::function<void(std::size_t encoded, std::size_t total)>;
PlxImage EncodeImage(const GreyImage& image, const BilevelImage* mask, std::int32_t stripHeight = 0,
                     const StripProgress& progress = {});

} // namespace Pellix
