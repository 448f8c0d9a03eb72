// Row decoding with reference runs (mode 0): each row is classified by the runs of its own row and of
// the rows above and below, then decoded segment by segment, each in the context of its class.
#include <cstring>
#include <functional>

#include "huffmandecoder.h"
#include "pixelstep.h"
#include "quarto/errors.h"

namespace Image {

namespace {

// Decodes the pixels from `first` on, testing for `end` after each, so at least one.
template <PixelClass Class, DecodeVariant Variant>
bool DecodeSegment(CHuffmanDecoder& decoder, std::uint8_t* first, std::uint8_t* end,
                   const std::uint8_t*& read, const std::uint8_t* inputEnd) {
    CPixelDecoder<static_cast<std::int32_t>(Class), Variant> pixels(decoder, read, inputEnd,
                                                                    kLevelTableWithReference);
    std::uint8_t* out = first;
    do {
        std::int32_t value = pixels.DecodePixel();
        if constexpr (Variant == DecodeVariant::Careful) {
            if (value == kOutOfInput) return false;
        }
        *out = static_cast<std::uint8_t>(value);
    } while (++out < end);
    pixels.Save(decoder, read);
    return true;
}

template <DecodeVariant Variant>
constexpr DecodeSegmentRoutine kRoutines[kContextCount] = {
    &DecodeSegment<PixelClass::RunInterior, Variant>, &DecodeSegment<PixelClass::GapInterior, Variant>,
    &DecodeSegment<PixelClass::RunEdge, Variant>, &DecodeSegment<PixelClass::GapEdge, Variant>};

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
    std::int32_t context = static_cast<std::int32_t>(pixelClass);
    return variant == DecodeVariant::Fast ? kRoutines<DecodeVariant::Fast>[context]
                                          : kRoutines<DecodeVariant::Careful>[context];
}

bool CHuffmanDecoder::DecodeRowSegments(const std::uint8_t*& read, const std::uint8_t* inputEnd) {
    for (const CSegment* segment = m_pixelClasses.Segments(); segment->first != nullptr; ++segment)
        if (!segment->routine(*this, segment->first, segment->end, read, inputEnd)) return false;
    return true;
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

    const std::uint8_t* inputEnd = input + offeredLength;
    const std::int32_t* entriesEnd = rowList + entryCount;
    std::uint8_t* out = bandBuffer;
    std::uint8_t* outEnd = bandBuffer + capacity;
    std::memset(bandBuffer, 0, static_cast<std::size_t>(capacity));

    const std::int32_t* current = rowList;
    const std::int32_t* next = FollowingList(current, entriesEnd);
    m_pixelClasses.ClassifyRow(CRunListView{current, entriesEnd}, m_rowAbove, ListIfAny(next, entriesEnd),
                               out, VariantFor(offeredLength));
    const std::uint8_t* read = input;
    StartBitReader(read);
    for (;;) {
        if (read >= inputEnd && m_bitCount == 0) {
            if (out >= outEnd) break;
            return false;
        }
        if (current == nullptr || current >= entriesEnd || out >= outEnd) break;
        if (!DecodeRowSegments(read, inputEnd)) return false;
        m_rowAbove = CRunListView{current, entriesEnd};
        out += m_width;
        current = next;
        if (out >= outEnd || ListIfAny(next, entriesEnd).first == nullptr) {
            // A row whose list has no end mark before the entries end leaves no place for the next row.
            if (current == nullptr && out < outEnd) Qto::FailInternalError();
            continue;
        }
        next = FollowingList(current, entriesEnd);
        m_pixelClasses.ClassifyRow(CRunListView{current, entriesEnd}, m_rowAbove, ListIfAny(next, entriesEnd),
                                   out, VariantFor(inputEnd - read));
    }
    consumed = EndBandAttempt(input, read);
    produced = static_cast<std::int32_t>(out - bandBuffer);
    return true;
}

} // namespace Image
