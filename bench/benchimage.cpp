// Quantising a picture to the modes' levels and thresholding its mask.
#include "benchimage.h"

#include <array>
#include <cstdlib>

#include "leveltables.h"
#include "quarto/hostobjects.h"

namespace Bench {

namespace {

// Prepares a picture for both modes. A table built once per mode maps each of the 256 pixel values
// to its nearest level, and PrepareImage uses it to store the level of every pixel together with
// the byte that level stands for. From the original pixels, not the quantised ones, it also
// derives the black and white mask, which RunListOfRow turns into one run list per row.
const Image::CLevelTable& LevelTable(std::int32_t mode) {
    return mode == 0 ? Image::kLevelTableWithReference : Image::kLevelTableWithoutReference;
}

std::array<std::uint8_t, 256> MakeQuantiser(std::int32_t mode) {
    const Image::CLevelTable& table = LevelTable(mode);
    std::array<std::uint8_t, 256> levelOf{};
    for (int pixel = 0; pixel < 256; ++pixel) {
        int best = 0;
        for (int level = 1; level < 64; ++level) // strictly nearer only: ties keep the lower level
            if (std::abs(table[level] - pixel) < std::abs(table[best] - pixel)) best = level;
        levelOf[pixel] = static_cast<std::uint8_t>(best);
    }
    return levelOf;
}

const std::array<std::uint8_t, 256>& Quantiser(std::int32_t mode) {
    // Both tables are built on the first call and shared afterwards. The mode is used as an index
    // without a check, so it must be 0 or 1.
    static const std::array<std::uint8_t, 256> quantisers[kModeCount] = {MakeQuantiser(0), MakeQuantiser(1)};
    return quantisers[mode];
}

// A row without black pixels gives a list that holds the end mark alone.
std::vector<std::int32_t> RunListOfRow(const std::uint8_t* mask, std::int32_t width) {
    std::vector<std::int32_t> list;
    for (std::int32_t x = 0; x < width;) {
        if (mask[x] == 0) {
            ++x;
            continue;
        }
        const std::int32_t first = x;
        while (x < width && mask[x] != 0) ++x;
        // Black pixels in columns 3 to 6 leave first = 3 and x = 7, which packs to 0x00070003. The
        // shift is done unsigned to keep it clear of the sign bit.
        list.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << 16 |
                                                 static_cast<std::uint32_t>(first)));
    }
    list.push_back(Qto::kEndOfRuns);
    return list;
}

} // namespace

std::uint8_t QuantiseToLevel(std::uint8_t pixel, std::int32_t mode) {
    return Quantiser(mode)[pixel];
}

BenchImage PrepareImage(const Pellix::GreyImage& picture, std::string name) {
    BenchImage image;
    image.name = std::move(name);
    image.width = picture.width;
    image.height = picture.height;
    for (std::int32_t mode = 0; mode < kModeCount; ++mode) {
        const auto& levelOf = Quantiser(mode);
        const Image::CLevelTable& table = LevelTable(mode);
        image.levels[mode].reserve(picture.pixels.size());
        image.pixels[mode].reserve(picture.pixels.size());
        for (std::uint8_t pixel : picture.pixels) {
            image.levels[mode].push_back(levelOf[pixel]);
            image.pixels[mode].push_back(table[levelOf[pixel]]);
        }
    }
    image.mask.reserve(picture.pixels.size());
    for (std::uint8_t pixel : picture.pixels) image.mask.push_back(pixel < kMaskThreshold ? 1 : 0);
    for (std::int32_t y = 0; y < image.height; ++y)
        image.runLists.push_back(RunListOfRow(image.mask.data() + std::size_t(y) * image.width, image.width));
    return image;
}

BenchImage LoadImage(const std::filesystem::path& path) {
    return PrepareImage(Pellix::ReadPgmFile(path), path.filename().string());
}

} // namespace Bench
