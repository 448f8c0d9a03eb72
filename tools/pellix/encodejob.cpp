// The shared parts of an encoding: positions, thresholds, masks, quantisation and its changes.
#include "encodejob.h"

#include <algorithm>
#include <cstdlib>

#include "batch.h"
#include "encoder/quantiser.h"
#include "imagefiles.h"

namespace PellixTool {

// Turns a job's picture into what an encoding needs: a packed black-and-white mask, read from a
// file or made with a threshold, and a table of what each grey value becomes. Whether job.mask is
// set decides the mode everywhere here, so the mask has to be in place before CheckWidth, Quantise
// or AddChecksAsAsked is called. Quantise looks every pixel up in the table from NearestBytes,
// gathers the differences in Changes and lets Quantised refuse or report them. Changes can also be
// fed part by part, for a picture that is not in memory as a whole.
std::string At(std::size_t index, std::int32_t width) {
    return "row " + std::to_string(index / std::size_t(width)) + ", column " +
           std::to_string(index % std::size_t(width));
}

// Sets the black pixels (below the threshold) of `rows` rows from `firstRow` on in `mask`.
void ThresholdRows(Pellix::PackedBilevelImage& mask, std::int32_t firstRow, const std::uint8_t* pixels,
                   std::int32_t rows, std::int64_t threshold) {
    const std::size_t width = std::size_t(mask.width);
    for (std::int32_t y = 0; y < rows; ++y) {
        // `firstRow + y` counts rows of the whole mask, `y` only those of the band in `pixels`.
        // Mask rows are RowBytes() apart, picture rows exactly `width` bytes.
        std::uint8_t* bits = mask.bits.data() + std::size_t(firstRow + y) * mask.RowBytes();
        const std::uint8_t* row = pixels + std::size_t(y) * width;
        // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1. Bits are
        // set but not cleared, so the rows must be zero beforehand, as EmptyMask leaves them. A
        // threshold of 0 makes no pixel black, 256 makes all of them black.
        for (std::size_t x = 0; x < width; ++x)
            if (row[x] < threshold) bits[x / 8] |= std::uint8_t(0x80u >> (x % 8));
    }
}

Pellix::PackedBilevelImage EmptyMask(std::int32_t width, std::int32_t height) {
    Pellix::PackedBilevelImage mask{width, height, {}};
    // RowBytes() is asked of the mask itself, so its width is set first. Zero bits are white
    // pixels.
    mask.bits.assign(mask.RowBytes() * std::size_t(height), 0);
    return mask;
}

Pellix::PackedBilevelImage Threshold(const Pellix::GreyImage& image, std::int64_t threshold) {
    Pellix::PackedBilevelImage mask = EmptyMask(image.width, image.height);
    ThresholdRows(mask, 0, image.pixels.data(), image.height, threshold);
    return mask;
}

// The mask given (or beside the input) for an image of job.image's size.
void ReadMask(EncodeJob& job) {
    // The file beside the input takes the place of a reference already in the job.
    if (job.maskBeside) job.reference = Beside(job.input, ".pbm");
    // Without a reference job.mask stays as it was: empty for mode 1, or made elsewhere.
    if (!job.reference) return;
    job.mask = ReadPackedMaskArgument(*job.reference);
    if (job.mask->width != job.image.width || job.mask->height != job.image.height)
        throw BadInput(*job.reference, "the reference image is " + std::to_string(job.mask->width) + " x " +
                                           std::to_string(job.mask->height) + " but " + job.input + " is " +
                                           std::to_string(job.image.width) + " x " +
                                           std::to_string(job.image.height));
}

void CheckWidth(const EncodeJob& job) {
    // Only mode 0 has the limit, so a job whose mask is not set yet passes at any width.
    if (job.mask && job.image.width > kMaxWidthWithReference)
        throw BadInput(job.input, "mode 0 takes images at most " + std::to_string(kMaxWidthWithReference) +
                                      " pixels wide, this one is " + std::to_string(job.image.width) +
                                      " (--mode 1 takes wider ones)");
}

// What each byte value becomes in the mode's levels.
std::array<std::uint8_t, 256> NearestBytes(bool withoutReference) {
    // Quantises a row of the 256 values 0, 1, 2 and so on, so that entry v of the result is what v
    // becomes and each pixel then costs one lookup.
    std::array<std::uint8_t, 256> every{};
    for (std::size_t byte = 0; byte < every.size(); ++byte) every[byte] = std::uint8_t(byte);
    const std::vector<std::uint8_t> nearest =
        Pellix::LevelsToBytes(Pellix::QuantiseToLevels(every, withoutReference), withoutReference);
    std::copy(nearest.begin(), nearest.end(), every.begin());
    return every;
}

// Strict comparisons keep the first pixel among equals, provided the parts come in image order.
// With offset 100 and changes of 0, 1, 2, 2, firstChanged is 101, largest is 2 and `where` is 102.
void Changes::Take(std::span<const std::uint8_t> pixels, std::size_t offset,
                   const std::array<std::uint8_t, 256>& nearest) {
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const int change = std::abs(int(nearest[pixels[i]]) - int(pixels[i]));
        // SIZE_MAX stands for no change yet. The value is kept with the position because Quantised
        // has no pixels to look it up in.
        if (change > 0 && firstChanged == SIZE_MAX) {
            firstChanged = offset + i;
            firstValue = pixels[i];
        }
        if (change > largest) {
            largest = change;
            where = offset + i;
        }
    }
}

// Says the changes; with --exact a change is refused.
Quantisation Quantised(const EncodeJob& job, const std::array<std::uint8_t, 256>& nearest,
                       const Changes& changes, bool exact) {
    // The message names the first pixel that changed, not the one that changed most. A largest
    // change above 0 implies that firstChanged and firstValue are set.
    if (changes.largest > 0 && exact)
        throw BadInput(job.input, "not exactly representable in " + job.ModeName() + ": the pixel at " +
                                      At(changes.firstChanged, job.image.width) + " (" +
                                      std::to_string(changes.firstValue) + ") would become " +
                                      std::to_string(nearest[changes.firstValue]));
    Quantisation result;
    result.nearest = nearest;
    result.largest = changes.largest;
    result.where = changes.where;
    return result;
}

// Quantises to the mode's levels; with --exact a change is refused.
Quantisation Quantise(const EncodeJob& job, bool exact) {
    const std::array<std::uint8_t, 256> nearest = NearestBytes(!job.mask);
    Changes changes;
    changes.Take(job.image.pixels, 0, nearest);
    return Quantised(job, nearest, changes, exact);
}

// The returned function keeps a reference to `messages`, which must outlive the encoding it
// reports on.
Pellix::StripProgress ProgressOf(const Messages& messages) {
    return [&messages](std::size_t done, std::size_t total) {
        messages.Progress("encoded " + std::to_string(done) + " of " + Counted(total, "strip"));
    };
}

// The container version asked for: 2 (the default) with its checks, or 1 without.
void AddChecksAsAsked(Pellix::PlxImage& encoded, const EncodeJob& job, std::int64_t container) {
    if (container != 2) return;
    Pellix::AddChecks(encoded, nullptr);
    // Ties the file to its mask: CheckBeforeDecoding compares this digest with that of the mask
    // given for decoding.
    if (job.mask) encoded.referenceDigest = Pellix::ReferenceDigest(*job.mask);
}

} // namespace PellixTool
