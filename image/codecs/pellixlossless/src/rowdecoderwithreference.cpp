// Row decoding with reference runs (mode 0): each row is classified by the runs of its own row and of
// the rows above and below, then decoded segment by segment, each in the context of its class.
//
// A band runs the fast loops while the input allows and the careful pixel step after that, from the
// same bit position. The fast rows dispatch on each segment's class to the context's own loop, all
// inlined into one function, so the bit reader stays in registers across segments and rows; the
// safe pixel count is kept across them and counted afresh only when a segment needs more.
#include <algorithm>
#include <cstring>
#include <functional>

#include "huffmandecoder.h"
#include "pixelstep.h"
#include "quarto/errors.h"

namespace Image {

// The DecodeSegment routines of one class: decode the pixels from `first` on, testing for `end`
// after each, so at least one.
template <PixelClass Class> struct CSegmentRoutines {
    static constexpr std::int32_t kContext = static_cast<std::int32_t>(Class);
    static constexpr std::uint32_t kShift = kLevelShift[kContext];

    static bool Careful(CHuffmanDecoder& decoder, std::uint8_t* first, std::uint8_t* end,
                        const std::uint8_t*& read, const std::uint8_t* inputEnd) {
        CPixelDecoder<kContext> pixels(decoder, read, inputEnd, kLevelTableWithReference);
        std::uint8_t* out = first;
        do {
            const std::int32_t value = pixels.DecodePixel();
            if (value == kOutOfInput) return false;
            *out = static_cast<std::uint8_t>(value);
        } while (++out < end);
        pixels.Save(decoder, read);
        return true;
    }

    // The fast loop called on its own: from the careful reader's position and back to it. The caller
    // guarantees that the input holds the segment (CFastReader::SafePixels).
    static bool Fast(CHuffmanDecoder& decoder, std::uint8_t* first, std::uint8_t* end,
                     const std::uint8_t*& read, const std::uint8_t* inputEnd) {
        const std::uint8_t* input = decoder.m_bandInput;
        const std::int64_t position = (read - input) * std::int64_t{8} - decoder.m_bitCount;
        const std::int64_t pixels = std::max<std::int64_t>(end - first, 1);
        Qto::Require(CFastReader::SafePixels((inputEnd - input) * std::int64_t{8} - position) >= pixels);
        CFastReader bits(input, position);
        CFastContext context = decoder.FastContext(kContext);
        DecodeFastPixels<kShift, false>(bits, context, kLevelTableWithReference.data(), first, end, end);
        decoder.KeepFastContext(kContext, context);
        read =
            decoder.StartCarefulReader(input, static_cast<std::int32_t>(inputEnd - input), bits.Position());
        return true;
    }
};

namespace {

template <DecodeVariant Variant> constexpr DecodeSegmentRoutine Routine(PixelClass pixelClass) noexcept {
    switch (pixelClass) {
    case PixelClass::RunInterior:
        return Variant == DecodeVariant::Fast ? &CSegmentRoutines<PixelClass::RunInterior>::Fast
                                              : &CSegmentRoutines<PixelClass::RunInterior>::Careful;
    case PixelClass::GapInterior:
        return Variant == DecodeVariant::Fast ? &CSegmentRoutines<PixelClass::GapInterior>::Fast
                                              : &CSegmentRoutines<PixelClass::GapInterior>::Careful;
    case PixelClass::RunEdge:
        return Variant == DecodeVariant::Fast ? &CSegmentRoutines<PixelClass::RunEdge>::Fast
                                              : &CSegmentRoutines<PixelClass::RunEdge>::Careful;
    case PixelClass::GapEdge:
        break;
    }
    return Variant == DecodeVariant::Fast ? &CSegmentRoutines<PixelClass::GapEdge>::Fast
                                          : &CSegmentRoutines<PixelClass::GapEdge>::Careful;
}

// One pixel at a time: segments are short (some 9 pixels on photographs), and pair entries for four
// contexts, rebuilt every band, took more than they saved.
template <PixelClass Class>
[[gnu::always_inline]] inline void DecodeFastSegment(CFastReader& bits,
                                                     CFastContext (&contexts)[kContextCount],
                                                     const CSegment& segment, std::uint8_t* room) {
    constexpr std::int32_t kContext = static_cast<std::int32_t>(Class);
    DecodeFastPixels<kLevelShift[kContext], false>(bits, contexts[kContext], kLevelTableWithReference.data(),
                                                   segment.first, segment.end, room);
}

// A row's segments from `segment` on in the fast loops while `safePixels` covers them; returns the
// first segment not decoded, the end entry when the row is done. The reader and the contexts are
// worked on in locals, so that the band buffer's byte stores do not force them through memory.
// `room` is the band buffer's end.
const CSegment* DecodeFastSegments(CFastReader& reader, CFastContext (&state)[kContextCount],
                                   std::int64_t& safePixels, std::int64_t totalBits, const CSegment* segment,
                                   std::uint8_t* room) {
    CFastReader bits = reader;
    CFastContext contexts[kContextCount] = {state[0], state[1], state[2], state[3]};
    for (; segment->first != nullptr; ++segment) {
        const std::int64_t pixels = std::max<std::int64_t>(segment->end - segment->first, 1);
        if (pixels > safePixels) {
            safePixels = CFastReader::SafePixels(totalBits - bits.Position());
            if (pixels > safePixels) break;
        }
        safePixels -= pixels;
        switch (segment->pixelClass) {
        case PixelClass::RunInterior:
            DecodeFastSegment<PixelClass::RunInterior>(bits, contexts, *segment, room);
            break;
        case PixelClass::GapInterior:
            DecodeFastSegment<PixelClass::GapInterior>(bits, contexts, *segment, room);
            break;
        case PixelClass::RunEdge:
            DecodeFastSegment<PixelClass::RunEdge>(bits, contexts, *segment, room);
            break;
        case PixelClass::GapEdge:
            DecodeFastSegment<PixelClass::GapEdge>(bits, contexts, *segment, room);
            break;
        }
    }
    reader = bits;
    std::copy(std::begin(contexts), std::end(contexts), std::begin(state));
    return segment;
}

// The list after the one at `list`: it begins past the first end mark. Null when no end mark comes
// before `entriesEnd`; `entriesEnd` itself when the list was the last one.
const std::int32_t* FollowingList(const std::int32_t* list, const std::int32_t* entriesEnd) noexcept {
    for (const std::int32_t* entry = list; entry < entriesEnd; ++entry)
        if (*entry == Qto::kEndOfRuns) return entry + 1;
    return nullptr;
}

CRunListView ListIfAny(const std::int32_t* list, const std::int32_t* entriesEnd) noexcept {
    if (list == nullptr || list >= entriesEnd) return CRunListView{};
    return CRunListView{list, entriesEnd};
}

} // namespace

DecodeSegmentRoutine CHuffmanDecoder::SegmentRoutine(PixelClass pixelClass, DecodeVariant variant) noexcept {
    return variant == DecodeVariant::Fast ? Routine<DecodeVariant::Fast>(pixelClass)
                                          : Routine<DecodeVariant::Careful>(pixelClass);
}

bool CHuffmanDecoder::DecodeCarefulSegments(const CSegment* segment, const std::uint8_t*& read,
                                            const std::uint8_t* inputEnd) {
    for (; segment->first != nullptr; ++segment) {
        DecodeSegmentRoutine routine = Routine<DecodeVariant::Careful>(segment->pixelClass);
        if (!routine(*this, segment->first, segment->end, read, inputEnd)) return false;
    }
    return true;
}

void CHuffmanDecoder::StartFastContexts(CFastContext (&contexts)[kContextCount]) noexcept {
    for (std::int32_t k = 0; k < kContextCount; ++k) contexts[k] = FastContext(k);
}

void CHuffmanDecoder::KeepFastContexts(const CFastContext (&contexts)[kContextCount]) noexcept {
    for (std::int32_t k = 0; k < kContextCount; ++k) KeepFastContext(k, contexts[k]);
}

bool CHuffmanDecoder::DecodeRowsWithReference(const std::uint8_t* input, std::int32_t offeredLength,
                                              std::int32_t& consumed, const std::int32_t* rowList,
                                              std::int32_t entryCount, const std::int32_t* rowAboveList,
                                              std::uint8_t* bandBuffer, std::int32_t capacity,
                                              std::int32_t& produced) {
    Qto::Require(!m_withoutReference);
    ResetBandState();
    // The row above the band lies before the band's first list in the same reference runs.
    m_rowAbove = CRunListView{rowAboveList, rowList};
    m_bitBuffer = 0;
    m_bitCount = 0;
    CheckBandArguments(offeredLength, capacity);
    Qto::Require(input != nullptr && bandBuffer != nullptr && rowList != nullptr && entryCount >= 0);
    Qto::Require(rowAboveList == nullptr || std::less<>{}(rowAboveList, rowList));
    m_bandInput = input;

    const std::uint8_t* inputEnd = input + offeredLength;
    const std::int64_t totalBits = std::int64_t{8} * offeredLength;
    const std::int32_t* entriesEnd = rowList + entryCount;
    std::uint8_t* out = bandBuffer;
    std::uint8_t* outEnd = bandBuffer + capacity;
    std::memset(bandBuffer, 0, static_cast<std::size_t>(capacity));

    const DecodeVariant variant =
        m_variantChoice == VariantChoice::CarefulOnly ? DecodeVariant::Careful : DecodeVariant::Fast;
    const std::int32_t* current = rowList;
    const std::int32_t* next = FollowingList(current, entriesEnd);
    m_pixelClasses.ClassifyRow(CRunListView{current, entriesEnd}, m_rowAbove, ListIfAny(next, entriesEnd),
                               out, variant);

    // The fast reader while the input allows it, then the careful one from the same position.
    bool fast = variant == DecodeVariant::Fast && CFastReader::SafePixels(totalBits) > 0;
    CFastReader bits;
    CFastContext contexts[kContextCount];
    std::int64_t safePixels = 0;
    const std::uint8_t* read = input;
    if (fast) {
        bits = CFastReader(input, 0);
        StartFastContexts(contexts);
    } else {
        StartBitReader(read);
    }
    for (;;) {
        const bool usedUp = fast ? bits.Position() == totalBits : read >= inputEnd && m_bitCount == 0;
        if (usedUp) {
            if (out >= outEnd) break;
            return false;
        }
        if (current == nullptr || current >= entriesEnd || out >= outEnd) break;
        const CSegment* segment = m_pixelClasses.Segments();
        if (fast) {
            segment = DecodeFastSegments(bits, contexts, safePixels, totalBits, segment, outEnd);
            if (segment->first != nullptr) {
                // The input's end is near: the rest of the band pixel by pixel.
                fast = false;
                KeepFastContexts(contexts);
                read = StartCarefulReader(input, offeredLength, bits.Position());
            }
        }
        if (!fast && !DecodeCarefulSegments(segment, read, inputEnd)) return false;
        m_rowAbove = CRunListView{current, entriesEnd};
        out += m_width;
        current = next;
        if (out >= outEnd || ListIfAny(next, entriesEnd).first == nullptr) {
            // A row whose list has no end mark before the entries end leaves no place for the next row.
            if (current == nullptr && out < outEnd) Qto::FailInternalError();
            continue;
        }
        next = FollowingList(current, entriesEnd);
        m_pixelClasses.ClassifyFollowingRow(CRunListView{current, entriesEnd}, m_rowAbove,
                                            ListIfAny(next, entriesEnd), out, variant);
    }
    if (fast) {
        KeepFastContexts(contexts);
        read = StartCarefulReader(input, offeredLength, bits.Position());
    }
    consumed = EndBandAttempt(input, read);
    produced = static_cast<std::int32_t>(out - bandBuffer);
    return true;
}

} // namespace Image
