// Row decoding with reference runs (mode 0): each row is classified by the runs of its own row and of
// the rows above and below, then decoded segment by segment, each in the context of its class.
//
// A band runs the fast loops while the input allows and the careful pixel step after that, from the
// same bit position. The fast rows dispatch on each segment's class to the context's own loop, all
// inlined into one function, so the bit reader stays in registers across segments and rows; the
// safe pixel count is kept across them and counted afresh only when a segment needs more.
#include <algorithm>
#include <functional>

#include "carefulpixelstep.h"
#include "fastpixelstep.h"
#include "huffmandecoder.h"
#include "leveltables.h"
#include "mixedcontextloop.h"
#include "quarto/errors.h"

namespace Image {

// What the segments' routines decode with: the careful reader and the four contexts, the same
// contexts as the fast rows'.
struct CCarefulRowState {
    CCarefulBitReader& bits;
    CPixelContext (&contexts)[kContextCount];
};

namespace {

// The careful DecodeSegment routine of one class, the routine its segments carry.
template <PixelClass Class>
bool DecodeCarefulSegment(CCarefulRowState& state, std::uint8_t*& pixel, std::uint8_t* end) {
    constexpr std::int32_t kContext = static_cast<std::int32_t>(Class);
    return DecodeCarefulPixels<kLevelShift[kContext]>(state.bits, state.contexts[kContext],
                                                      kLevelTableWithReference.data(), pixel, end);
}

constexpr CSegmentRoutines kCarefulRoutines{
    {&DecodeCarefulSegment<PixelClass::RunInterior>, &DecodeCarefulSegment<PixelClass::GapInterior>,
     &DecodeCarefulSegment<PixelClass::RunEdge>, &DecodeCarefulSegment<PixelClass::GapEdge>}};

// The segments from `segment` on, the first from `pixel`, each by its routine; when the input runs
// out, both are left at the first pixel not decoded.
bool DecodeCarefulSegments(CCarefulRowState& state, const CSegment*& segment, std::uint8_t*& pixel) {
    for (; segment->first != nullptr; ++segment, pixel = segment->first)
        if (!segment->routine(state, pixel, segment->end)) return false;
    return true;
}

// One pixel at a time: segments are short (some 9 pixels on photographs), and pair entries for four
// contexts, rebuilt every band, took more than they saved. Decodes the pixels from `first` to `end`.
template <PixelClass Class>
[[gnu::always_inline]] inline void
DecodeFastSegment(CFastReader& bits, CPixelContext (&contexts)[kContextCount], std::uint8_t* first,
                  std::uint8_t* end, std::uint8_t* room) {
    constexpr std::int32_t kContext = static_cast<std::int32_t>(Class);
    DecodeFastPixels<kLevelShift[kContext], false>(bits, contexts[kContext], kLevelTableWithReference.data(),
                                                   first, end, room);
}

// The pixels from `pixel` to `end` in the loop of one context, as a segment of its class.
[[gnu::always_inline]] inline void DecodeFastStretch(CFastReader& bits,
                                                     CPixelContext (&contexts)[kContextCount],
                                                     std::int32_t context, std::uint8_t* pixel,
                                                     std::uint8_t* end, std::uint8_t* room) {
    switch (static_cast<PixelClass>(context)) {
    case PixelClass::RunInterior:
        DecodeFastSegment<PixelClass::RunInterior>(bits, contexts, pixel, end, room);
        break;
    case PixelClass::GapInterior:
        DecodeFastSegment<PixelClass::GapInterior>(bits, contexts, pixel, end, room);
        break;
    case PixelClass::RunEdge:
        DecodeFastSegment<PixelClass::RunEdge>(bits, contexts, pixel, end, room);
        break;
    case PixelClass::GapEdge:
        DecodeFastSegment<PixelClass::GapEdge>(bits, contexts, pixel, end, room);
        break;
    }
}

// A row's segments from `segment` on, the first from `pixel`, in the fast loops while `safePixels`
// covers them; a segment longer than the safe count is decoded in parts, the count taken again from
// where the pixels got to, so that long stretches near the input's end stay in the fast loops.
// Returns the first segment not finished with `pixel` at its first pixel not decoded; the end entry
// when the row is done. The reader and the contexts are worked on in locals, so that the band buffer's
// byte stores do not force them through memory. `room` is the band buffer's end.
const CSegment* DecodeFastSegments(CFastReader& reader, CPixelContext (&state)[kContextCount],
                                   std::int64_t& safePixels, std::int64_t totalBits, const CSegment* segment,
                                   std::uint8_t*& pixel, std::uint8_t* room) {
    CFastReader bits = reader;
    CPixelContext contexts[kContextCount] = {state[0], state[1], state[2], state[3]};
    for (; segment->first != nullptr; ++segment, pixel = segment->first) {
        for (;;) {
            const std::int64_t pixels = std::max<std::int64_t>(segment->end - pixel, 1);
            if (pixels > safePixels) safePixels = CFastReader::SafePixels(totalBits - bits.Position());
            if (safePixels == 0) goto done;
            const std::int64_t take = std::min(pixels, safePixels);
            safePixels -= take;
            std::uint8_t* end = pixel + take;
            DecodeFastStretch(bits, contexts, segment->Context(), pixel, end, room);
            if (take == pixels) break;
            pixel = end;
        }
    }
done:
    reader = bits;
    std::copy(std::begin(contexts), std::end(contexts), std::begin(state));
    return segment;
}

// The row from `rowStart`, taken by stretches (CPixelClasses::ByStretches), from `pixel` on, like
// DecodeFastSegments: busy stretches in the mixed loop, the others segment by segment in the loop of
// each one's context, each piece split where the safe count runs out. True when the row is done;
// otherwise `pixel` is the first pixel not decoded. `room` is the band buffer's end.
bool DecodeFastStretches(CFastReader& reader, CPixelContext (&state)[kContextCount], std::int64_t& safePixels,
                         std::int64_t totalBits, const CPixelClasses& classes, std::uint8_t* rowStart,
                         std::uint8_t*& pixel, std::uint8_t* room) {
    CFastReader bits = reader;
    CPixelContext contexts[kContextCount] = {state[0], state[1], state[2], state[3]};
    std::uint8_t* rowEnd = rowStart + classes.Width();
    while (pixel < rowEnd) {
        bool busy = false;
        std::uint8_t* stretchEnd =
            rowStart + classes.StretchEnd(static_cast<std::int32_t>(pixel - rowStart), busy);
        while (pixel < stretchEnd) {
            const auto column = static_cast<std::int32_t>(pixel - rowStart);
            std::uint8_t* end =
                busy ? stretchEnd : std::min(rowStart + classes.SegmentEnd(column), stretchEnd);
            const std::int64_t pixels = end - pixel;
            if (pixels > safePixels) safePixels = CFastReader::SafePixels(totalBits - bits.Position());
            if (safePixels == 0) goto done;
            const std::int64_t take = std::min(pixels, safePixels);
            safePixels -= take;
            if (busy) {
                CMixedContextLoop<CFastReader> loop(contexts, kLevelTableWithReference.data());
                loop.Run(bits, classes.PixelContexts() + column, pixel, pixel + take, room);
                loop.Keep(contexts);
            } else {
                DecodeFastStretch(bits, contexts, classes.ContextAt(column), pixel, pixel + take, room);
            }
            pixel += take;
        }
    }
done:
    reader = bits;
    std::copy(std::begin(contexts), std::end(contexts), std::begin(state));
    return pixel == rowEnd;
}

} // namespace

bool CHuffmanDecoder::DecodeRowsWithReference(const CBandInput& band, const CBandRuns& runs,
                                              const CBandOutput& output, CBandResult& result) {
    const std::uint8_t* input = band.bytes;
    const std::int32_t offeredLength = band.offered;
    const std::int32_t* rowList = runs.rowList;
    const std::int32_t entryCount = runs.entryCount;
    const std::int32_t* rowAboveList = runs.rowAboveList;
    std::uint8_t* bandBuffer = output.buffer;
    const std::int32_t capacity = output.capacity;
    Qto::Require(!m_withoutReference);
    const bool resume = Resumes(bandBuffer, capacity, runs, offeredLength);
    m_cursor.valid = false; // an attempt that raises is not resumed
    if (!resume) {
        ResetBandState();
        // The row above the band lies before the band's first list in the same reference runs.
        m_rowAbove = CRunListView{rowAboveList, rowList};
    }
    CheckBandArguments(offeredLength, capacity);
    Qto::Require(input != nullptr && bandBuffer != nullptr && rowList != nullptr && entryCount >= 0);
    Qto::Require(rowAboveList == nullptr || std::less<>{}(rowAboveList, rowList));

    const std::int64_t totalBits = std::int64_t{8} * offeredLength;
    std::uint8_t* outEnd = bandBuffer + capacity;

    // Where this attempt starts: the band's first row, or where the kept attempt stopped.
    CBandCursor at = m_cursor;
    if (!resume) {
        // The buffer is not cleared first: every pixel of every row reported is written.
        at.out = bandBuffer;
        at.runs = CRunListCursor(rowList, entryCount);
        m_pixelClasses.ClassifyRow(at.runs.Row(), m_rowAbove, at.runs.Below(), at.out, kCarefulRoutines);
        at.segment = 0;
        at.pixel = at.out; // the first segment starts at column 0
        at.position = 0;
    }
    // The row's first segment: none yet for a row of the mixed loop, whose segments are written only
    // where it stops inside the row.
    const auto FirstSegment = [this]() -> const CSegment* {
        return m_pixelClasses.ByStretches() ? nullptr : m_pixelClasses.Segments();
    };
    std::uint8_t* out = at.out;
    CRunListCursor lists = at.runs;
    const CSegment* segment = resume ? m_pixelClasses.Segments() + at.segment : FirstSegment();
    std::uint8_t* pixel = at.pixel;
    CPixelContext contexts[kContextCount];
    StartContexts(contexts);
    CCarefulRowState careful{m_bitReader, contexts};
    const auto Stop = [&](std::int64_t position) {
        KeepContexts(contexts);
        if (segment == nullptr) segment = m_pixelClasses.SegmentAt(pixel);
        CBandCursor cursor{
            true,    bandBuffer,    capacity,
            rowList, offeredLength, position,
            out,     lists,         static_cast<std::int32_t>(segment - m_pixelClasses.Segments()),
            pixel};
        return Suspend(cursor);
    };

    const std::int64_t position = at.position;
    // The fast reader while the input allows it, then the careful one from the same position.
    bool fast =
        m_variantChoice == VariantChoice::ByUnreadInput && CFastReader::SafePixels(totalBits - position) > 0;
    CFastReader bits;
    std::int64_t safePixels = 0;
    if (fast)
        bits = CFastReader(input, position);
    else
        StartCarefulReader(input, offeredLength, position);
    for (;;) {
        const bool usedUp = fast ? bits.Position() == totalBits : m_bitReader.UsedUp();
        if (usedUp) {
            if (out >= outEnd) break;
            return Stop(fast ? bits.Position() : m_bitReader.Position());
        }
        if (!lists.AtRow() || out >= outEnd) break;
        if (fast) {
            bool rowDone = false;
            if (m_pixelClasses.ByStretches()) {
                rowDone = DecodeFastStretches(bits, contexts, safePixels, totalBits, m_pixelClasses, out,
                                              pixel, outEnd);
                segment = rowDone ? nullptr : m_pixelClasses.SegmentAt(pixel);
            } else {
                segment = DecodeFastSegments(bits, contexts, safePixels, totalBits, segment, pixel, outEnd);
                rowDone = segment->first == nullptr;
            }
            if (!rowDone) {
                // The input's end is near: the rest of the band pixel by pixel.
                fast = false;
                StartCarefulReader(input, offeredLength, bits.Position());
            }
        }
        if (!fast) {
            if (segment == nullptr) segment = m_pixelClasses.SegmentAt(pixel);
            if (!DecodeCarefulSegments(careful, segment, pixel)) return Stop(m_bitReader.Position());
        }
        m_rowAbove = lists.Row();
        out += m_width;
        segment = nullptr;
        pixel = out;
        if (out >= outEnd) break;
        if (!lists.Advance()) {
            // A row whose list has no end mark before the entries end leaves no place for the next row.
            if (lists.PastUnendedList()) Qto::FailInternalError();
            continue;
        }
        m_pixelClasses.ClassifyFollowingRow(lists.Row(), m_rowAbove, lists.Below(), out, kCarefulRoutines);
        segment = FirstSegment();
        pixel = out;
    }
    if (fast) StartCarefulReader(input, offeredLength, bits.Position());
    KeepContexts(contexts);
    result.consumed = EndBandAttempt();
    result.produced = static_cast<std::int32_t>(out - bandBuffer);
    return true;
}

} // namespace Image
