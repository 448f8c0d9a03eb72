// What encode and verify share about one encoding: the job, the quantisation and its changes, the
// mask, and the encoding of a PGM file strip by strip as its rows are read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "commands.h"
#include "encoder/imageencoder.h"
#include "formats/netpbm.h"
#include "toolerror.h"

namespace PellixTool {

struct EncodeJob {
    std::string input;
    std::optional<std::string> reference; // a mask file
    std::optional<std::int64_t> threshold;
    bool maskBeside = false; // the mask is NAME.pbm beside the input
    std::int32_t stripRows = 512;
    std::int32_t threads = 1; // strips encoded at a time
    Pellix::GreyImage image;
    std::optional<Pellix::PackedBilevelImage> mask; // empty: mode 1

    std::string ModeName() const { return mask ? "mode 0" : "mode 1"; }
};

// "row R, column C" of pixel `index` of an image `width` wide.
std::string At(std::size_t index, std::int32_t width);

// Sets the black pixels (below the threshold) of `rows` rows from `firstRow` on in `mask`.
void ThresholdRows(Pellix::PackedBilevelImage& mask, std::int32_t firstRow, const std::uint8_t* pixels,
                   std::int32_t rows, std::int64_t threshold);
Pellix::PackedBilevelImage EmptyMask(std::int32_t width, std::int32_t height);
Pellix::PackedBilevelImage Threshold(const Pellix::GreyImage& image, std::int64_t threshold);

// The mask given (or beside the input) for an image of job.image's size.
void ReadMask(EncodeJob& job);
// Mode 0 takes images at most 32767 pixels wide.
void CheckWidth(const EncodeJob& job);

// What quantisation does to each byte value, and how far it moved a pixel of the image; the image as
// the decoder gives it back is `nearest` of each pixel, worked out where it is needed.
struct Quantisation {
    std::array<std::uint8_t, 256> nearest{};
    int largest = 0;       // the largest change of a pixel
    std::size_t where = 0; // the first pixel that changed by that much
    std::string Said(const EncodeJob& job) const {
        return "largest change " + std::to_string(largest) +
               (largest > 0 ? " (at " + At(where, job.image.width) + ")" : "");
    }
};

// What each byte value becomes in the mode's levels.
std::array<std::uint8_t, 256> NearestBytes(bool withoutReference);

// How quantisation moves the pixels of a part of the image that starts at pixel `offset`.
struct Changes {
    int largest = 0;
    std::size_t where = 0;               // the first pixel that changed by that much
    std::size_t firstChanged = SIZE_MAX; // the first pixel that changed at all
    std::uint8_t firstValue = 0;         // and its value

    // Takes in `pixels`, the pixels from `offset` on, with what each byte becomes.
    void Take(std::span<const std::uint8_t> pixels, std::size_t offset,
              const std::array<std::uint8_t, 256>& nearest);
};

// Says the changes; with --exact a change is refused.
Quantisation Quantised(const EncodeJob& job, const std::array<std::uint8_t, 256>& nearest,
                       const Changes& changes, bool exact);
// Quantises job.image to the mode's levels; with --exact a change is refused.
Quantisation Quantise(const EncodeJob& job, bool exact);

Pellix::StripProgress ProgressOf(const Messages& messages);
// The container version asked for: 2 (the default) with its checks, or 1 without.
void AddChecksAsAsked(Pellix::PlxImage& encoded, const EncodeJob& job, std::int64_t container);

// Runs an encoding; the encoder's refusals are bad input of the job's file.
template <class Encoding>
Pellix::PlxImage Encoded(const EncodeJob& job, const Messages& messages, Encoding encoding) {
    try {
        Pellix::PlxImage encoded = encoding();
        messages.ProgressDone();
        return encoded;
    } catch (const std::invalid_argument& error) {
        messages.ProgressDone();
        throw BadInput(job.input, error.what());
    }
}

// Encodes a binary PGM file strip by strip as the strips read their rows, setting job.image's size
// and job.mask; none when the input is something else (to be read whole).
std::optional<Pellix::PlxImage> EncodeFromRows(EncodeJob& job, bool exact, std::int64_t container,
                                               const Messages& messages, Quantisation& quantisation);

} // namespace PellixTool
