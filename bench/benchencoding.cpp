// Encoding a benchmark image with the project's strip encoder.
#include "benchencoding.h"

namespace Bench {

EncodedImage EncodeImage(const BenchImage& image, std::int32_t mode) {
    EncodedImage encoded;
    encoded.mode = mode;
    encoded.strip =
        mode == 0
            ? Pellix::EncodeStripWithReference(image.levels[0], image.width, image.height, image.runLists)
            : Pellix::EncodeStripWithoutReference(image.levels[1], image.width, image.height);
    return encoded;
}

} // namespace Bench
