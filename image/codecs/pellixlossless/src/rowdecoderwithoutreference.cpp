// Row decoding without reference (mode 1): every pixel of every row in context 1, left to right.
//
// The rows of a band lie back to back in the band buffer and share one context, so the band is one
// stretch of pixels: the fast loop takes as many as the offered input makes safe, and the careful
// pixel step the rest, near the input's end. A row that starts with the input used up
// fails at its first pixel, where the careful step answers out of input, so the band needs no test
// at row starts.
#include <algorithm>

#include "carefulpixelstep.h"
#include "fastpixelstep.h"
#include "huffmandecoder.h"
#include "leveltables.h"
#include "quarto/errors.h"

namespace Image {

// The fast loop from `position` bits into the band while the input allows it; returns where it
// stopped and the bits consumed by then in `position`. A safe count assumes 22 bits a pixel, so when
// it runs out it is counted again from where the pixels really got to, until the input's end is near.
std::uint8_t* CHuffmanDecoder::DecodeFastPixelsWithoutReference(const std::uint8_t* input,
                                                                std::int32_t offeredLength,
                                                                CPixelContext& state, std::uint8_t* out,
                                                                std::uint8_t* outEnd,
                                                                std::int64_t& position) {
    const std::int64_t totalBits = std::int64_t{8} * offeredLength;
    if (out == outEnd || CFastReader::SafePixels(totalBits - position) == 0) return out;
    CFastReader bits(input, position);
    CPixelContext context = state; // a local, as the reader, so that the band's stores leave it be
    for (;;) {
        const std::int64_t pixels =
            std::min<std::int64_t>(CFastReader::SafePixels(totalBits - bits.Position()), outEnd - out);
        if (pixels == 0) break;
        const std::uint8_t* levels = kLevelTableWithoutReference.data();
        if (m_bandState.UsesPairs())
            DecodeFastPixels<kLevelShift[1], true>(bits, context, levels, out, out + pixels, outEnd);
        else
            DecodeFastPixels<kLevelShift[1], false>(bits, context, levels, out, out + pixels, outEnd);
        out += pixels;
    }
    state = context;
    position = bits.Position();
    return out;
}

bool CHuffmanDecoder::DecodeRowsWithoutReference(const CBandInput& band, const CBandOutput& output,
                                                 CBandResult& result) {
    const std::uint8_t* input = band.bytes;
    const std::int32_t offeredLength = band.offered;
    std::uint8_t* bandBuffer = output.buffer;
    const std::int32_t capacity = output.capacity;
    Qto::Require(m_withoutReference);
    const bool resume = Resumes(bandBuffer, capacity, CBandRuns{}, offeredLength);
    m_cursor.valid = false; // an attempt that raises is not resumed
    if (!resume) ResetBandState();
    CheckBandArguments(offeredLength, capacity);
    Qto::Require(input != nullptr && (bandBuffer != nullptr || capacity == 0));
    std::uint8_t* out = bandBuffer;
    std::int64_t position = 0;
    // A fresh attempt does not clear the buffer first: every pixel of the band is written.
    if (resume) {
        out = m_cursor.out;
        position = m_cursor.position;
    }

    std::uint8_t* outEnd = bandBuffer + capacity;
    CPixelContext context = Context(1);
    if (m_variantChoice == VariantChoice::ByUnreadInput)
        out = DecodeFastPixelsWithoutReference(input, offeredLength, context, out, outEnd, position);
    StartCarefulReader(input, offeredLength, position);
    const bool decoded =
        out == outEnd || DecodeCarefulPixels<kLevelShift[1]>(m_bitReader, context,
                                                             kLevelTableWithoutReference.data(), out, outEnd);
    KeepContext(1, context);
    if (!decoded) {
        CBandCursor cursor;
        cursor.bandBuffer = bandBuffer;
        cursor.capacity = capacity;
        cursor.offered = offeredLength;
        cursor.position = m_bitReader.Position();
        cursor.out = out;
        return Suspend(cursor);
    }
    result.consumed = EndBandAttempt();
    result.produced = capacity;
    return true;
}

} // namespace Image
