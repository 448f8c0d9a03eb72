// The compressed form of a benchmark image: the whole image as one strip, encoded once by the
// project's encoder in the chosen mode.
#pragma once

#include <cstdint>

#include "benchimage.h"
#include "encoder/stripencoder.h"

namespace Bench {

struct EncodedImage {
    std::int32_t mode = 1;
    Pellix::EncodedStrip strip; // code-table block (its length first) and the bands' data

    // Everything a host stores for the image besides the mask: the block and the data.
    std::int64_t StoredBytes() const { return std::int64_t(strip.codeTables.size() + strip.data.size()); }
};

// Mode 0 codes against the image's mask, mode 1 without. Throws std::invalid_argument from the encoder.
EncodedImage EncodeImage(const BenchImage& image, std::int32_t mode);

} // namespace Bench
