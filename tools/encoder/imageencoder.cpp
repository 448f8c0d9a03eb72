// The image encoder: each strip sees its own rows and, in mode 0, the run list of the row below it
// when there is one, exactly the lists the decoder collects for the strip.
#include "encoder/imageencoder.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <span>
#include <stdexcept>

#include "encoder/quantiser.h"
#include "encoder/runlists.h"
#include "encoder/stripencoder.h"
#include "encoder/workers.h"

namespace Pellix {
namespace {

template <class Mask> void CheckInput(const GreyImage& image, const Mask* mask, std::int32_t stripHeight) {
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

// One strip's input: its own rows quantised, and in mode 0 the run lists of its rows and of the row
// below it if any. Each strip quantises its own rows, so that no copy of the whole image is made.
template <class Mask>
StripInput InputOfStrip(const GreyImage& image, const Mask* mask, std::int32_t start, std::int32_t rows) {
    StripInput input;
    input.levels = QuantiseToLevels(
        std::span(image.pixels).subspan(std::size_t(start) * image.width, std::size_t(rows) * image.width),
        mask == nullptr);
    if (mask != nullptr)
        input.runLists = RunListsOfRows(*mask, start, std::min(start + rows, image.height - 1));
    return input;
}

template <class Mask>
PlxImage EncodeImageWith(const GreyImage& image, const Mask* mask, std::int32_t stripHeight,
                         const StripProgress& progress, std::int32_t threads) {
    CheckInput(image, mask, stripHeight);
    return EncodeStrips(
        image.width, image.height, mask == nullptr, stripHeight,
        [&](std::int32_t start, std::int32_t rows) { return InputOfStrip(image, mask, start, rows); },
        progress, threads);
}

} // namespace

PlxImage EncodeStrips(std::int32_t width, std::int32_t height, bool withoutReference,
                      std::int32_t stripHeight, const StripSource& source, const StripProgress& progress,
                      std::int32_t threads) {
    if (width < 1 || height < 1 || stripHeight < 0 || stripHeight % kBandRows != 0)
        throw std::invalid_argument("image encoder: empty image, or strip height not a multiple of 32");
    const std::int32_t rowsPerStrip = stripHeight == 0 ? height : stripHeight;
    const std::size_t stripCount = (std::size_t(height) + std::size_t(rowsPerStrip) - 1) / rowsPerStrip;

    PlxImage plx;
    plx.width = std::uint32_t(width);
    plx.height = std::uint32_t(height);
    plx.attributes = withoutReference ? kPlxWithoutReference : 0;
    plx.strips.resize(stripCount);
    // Strips are independent: each worker takes the next one, and each lands in its own place, so the
    // result is the same on any number of threads. A failure stops the strips after it; that of the
    // first failing strip is the one raised, as on one thread.
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::size_t done = 0;
    std::size_t failed = stripCount;
    std::exception_ptr failure;
    auto worker = [&] {
        for (std::size_t index; (index = next.fetch_add(1)) < stripCount;) {
            const std::int32_t start = std::int32_t(index) * rowsPerStrip;
            const std::int32_t rows = std::min(rowsPerStrip, height - start);
            try {
                const StripInput input = source(start, rows);
                EncodedStrip strip =
                    withoutReference ? EncodeStripWithoutReference(input.levels, width, rows)
                                     : EncodeStripWithReference(input.levels, width, rows, input.runLists);
                plx.strips[index] = PlxStrip{std::uint32_t(start), std::uint32_t(rows),
                                             std::move(strip.codeTables), std::move(strip.data)};
            } catch (...) {
                std::lock_guard guard(lock);
                if (index < failed) {
                    failed = index;
                    failure = std::current_exception();
                }
                next = stripCount;
                continue;
            }
            std::lock_guard guard(lock);
            ++done;
            if (progress) progress(done, stripCount);
        }
    };
    RunOnThreads(std::min<std::size_t>(std::size_t(std::max(1, threads)), stripCount), worker);
    if (failure) std::rethrow_exception(failure);
    return plx;
}

PlxImage EncodeImage(const GreyImage& image, const BilevelImage* mask, std::int32_t stripHeight,
                     const StripProgress& progress, std::int32_t threads) {
    return EncodeImageWith(image, mask, stripHeight, progress, threads);
}

PlxImage EncodeImagePacked(const GreyImage& image, const PackedBilevelImage* mask, std::int32_t stripHeight,
                           const StripProgress& progress, std::int32_t threads) {
    return EncodeImageWith(image, mask, stripHeight, progress, threads);
}

} // namespace Pellix
