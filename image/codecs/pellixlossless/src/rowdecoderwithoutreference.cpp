// Row decoding without reference (mode 1): every pixel of every row in context 1, left to right.
#include <cstring>

#include "huffmandecoder.h"
#include "pixelstep.h"
#include "quarto/errors.h"

namespace Image {

namespace {

template <DecodeVariant Variant>
bool DecodeRowPixels(CHuffmanDecoder& decoder, std::uint8_t* row, std::int32_t width,
                     const std::uint8_t*& read, const std::uint8_t* inputEnd) {
    CPixelDecoder<1, Variant> pixels(decoder, read, inputEnd, kLevelTableWithoutReference);
    for (std::uint8_t *out = row, *end = row + width; out != end; ++out) {
        std::int32_t value = pixels.DecodePixel();
        if constexpr (Variant == DecodeVariant::Careful) {
            if (value == kOutOfInput) return false;
        }
        *out = static_cast<std::uint8_t>(value);
    }
    pixels.Save(decoder, read);
    return true;
}

} // namespace

bool CHuffmanDecoder::DecodeRowWithoutReference(std::uint8_t* row, const std::uint8_t*& read,
                                                const std::uint8_t* inputEnd) {
    if (VariantFor(inputEnd - read) == DecodeVariant::Fast)
        return DecodeRowPixels<DecodeVariant::Fast>(*this, row, m_width, read, inputEnd);
    return DecodeRowPixels<DecodeVariant::Careful>(*this, row, m_width, read, inputEnd);
}

bool CHuffmanDecoder::DecodeRowsWithoutReference(const std::uint8_t* input, std::int32_t offeredLength,
                                                 std::int32_t& consumed, std::uint8_t* bandBuffer,
                                                 std::int32_t capacity, std::int32_t& produced) {
    Qto::Require(m_withoutReference);
    ResetBandState();
    CheckBandArguments(offeredLength, capacity);
    Qto::Require(input != nullptr && (bandBuffer != nullptr || capacity == 0));
    if (capacity > 0) std::memset(bandBuffer, 0, static_cast<std::size_t>(capacity));

    const std::uint8_t* read = input;
    const std::uint8_t* inputEnd = input + offeredLength;
    StartBitReader(read);
    std::uint8_t* out = bandBuffer;
    std::uint8_t* outEnd = bandBuffer + capacity;
    for (;;) {
        if (read >= inputEnd && m_bitCount == 0) {
            if (out >= outEnd) break;
            return false;
        }
        if (out >= outEnd) break;
        if (!DecodeRowWithoutReference(out, read, inputEnd)) return false;
        out += m_width;
    }
    consumed = EndBandAttempt(input, read);
    produced = static_cast<std::int32_t>(out - bandBuffer);
    return true;
}

} // namespace Image
