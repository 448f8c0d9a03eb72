// Row decoding without reference (mode 1): every pixel of every row in context 1, left to right.
//
// The rows of a band lie back to back in the band buffer and share one context, so the band is one
// stretch of pixels: the fast loop takes as many as the offered input makes safe, and the careful
// pixel step the rest, near the input's end. A row that starts with the input used up
// fails at its first pixel, where the careful step answers out of input, so the band needs no test
// at row starts.
#include <algorithm>
#include <cstring>

#include "huffmandecoder.h"
#include "pixelstep.h"
#include "quarto/errors.h"

namespace Image {

// The fast loop from the band's start while the input allows it; returns where it stopped and the
// bits it consumed in `position`. A safe count assumes 22 bits a pixel, so when it runs out it is
// counted again from where the pixels really got to, until the input's end is near.
std::uint8_t* CHuffmanDecoder::DecodeFastPixelsWithoutReference(const std::uint8_t* input,
                                                                std::int32_t offeredLength, std::uint8_t* out,
                                                                std::uint8_t* outEnd,
                                                                std::int64_t& position) {
    const std::int64_t totalBits = std::int64_t{8} * offeredLength;
    if (out == outEnd || CFastReader::SafePixels(totalBits) == 0) return out;
    CFastReader bits(input, 0);
    CFastContext context = FastContext(1);
    for (;;) {
        const std::int64_t pixels =
            std::min<std::int64_t>(CFastReader::SafePixels(totalBits - bits.Position()), outEnd - out);
        if (pixels == 0) break;
        const std::uint8_t* levels = kLevelTableWithoutReference.data();
        if (m_usePairs)
            DecodeFastPixels<kLevelShift[1], true>(bits, context, levels, out, out + pixels, outEnd);
        else
            DecodeFastPixels<kLevelShift[1], false>(bits, context, levels, out, out + pixels, outEnd);
        out += pixels;
    }
    KeepFastContext(1, context);
    position = bits.Position();
    return out;
}

bool CHuffmanDecoder::DecodeCarefulPixelsWithoutReference(std::uint8_t* out, std::uint8_t* outEnd,
                                                          const std::uint8_t*& read,
                                                          const std::uint8_t* inputEnd) {
    CPixelDecoder<1> pixels(*this, read, inputEnd, kLevelTableWithoutReference);
    for (; out < outEnd; ++out) {
        const std::int32_t value = pixels.DecodePixel();
        if (value == kOutOfInput) return false;
        *out = static_cast<std::uint8_t>(value);
    }
    pixels.Save(*this, read);
    return true;
}

bool CHuffmanDecoder::DecodeRowsWithoutReference(const std::uint8_t* input, std::int32_t offeredLength,
                                                 std::int32_t& consumed, std::uint8_t* bandBuffer,
                                                 std::int32_t capacity, std::int32_t& produced) {
    Qto::Require(m_withoutReference);
    ResetBandState();
    CheckBandArguments(offeredLength, capacity);
    Qto::Require(input != nullptr && (bandBuffer != nullptr || capacity == 0));
    if (capacity > 0) std::memset(bandBuffer, 0, static_cast<std::size_t>(capacity));
    m_bandInput = input;

    std::uint8_t* out = bandBuffer;
    std::uint8_t* outEnd = bandBuffer + capacity;
    std::int64_t position = 0;
    if (m_variantChoice == VariantChoice::ByUnreadInput)
        out = DecodeFastPixelsWithoutReference(input, offeredLength, out, outEnd, position);
    const std::uint8_t* inputEnd = input + offeredLength;
    const std::uint8_t* read = StartCarefulReader(input, offeredLength, position);
    if (!DecodeCarefulPixelsWithoutReference(out, outEnd, read, inputEnd)) return false;
    consumed = EndBandAttempt(input, read);
    produced = capacity;
    return true;
}

} // namespace Image
