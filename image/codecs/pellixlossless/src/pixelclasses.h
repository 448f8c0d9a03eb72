// Pixel classes of a row coded against a bilevel reference image: operations on interval lists in
// the run-list form, and the classification of a row into segments of one class (context) each.
#pragma once

#include <cstdint>

#include "classbitmaps.h"
#include "quarto/errors.h"
#include "quarto/hostobjects.h"
#include "quarto/pointerarray.h"

namespace Image {

class CHuffmanDecoder;

// Interval entries: low int16 the first column, high int16 the column after the last.
constexpr std::int32_t MakeRun(std::int32_t start, std::int32_t end) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(start)) |
                                     static_cast<std::uint32_t>(static_cast<std::uint16_t>(end)) << 16);
}
constexpr std::int32_t RunStart(std::int32_t entry) noexcept {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(entry)));
}
constexpr std::int32_t RunEnd(std::int32_t entry) noexcept {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(entry) >> 16));
}
static_assert(MakeRun(32767, -1) == Qto::kEndOfRuns);

// Columns are int16 values and 32767 is the end mark's start, so a classified row is at most this wide.
inline constexpr std::int32_t kMaxClassifiedWidth = 32767;

// An interval list to read: entries from `first` up to its end mark, never at or beyond `limit`, so a
// list without an end mark ends at the limit. A null `first` stands for a row that does not exist.
struct CRunListView {
    const std::int32_t* first = nullptr;
    const std::int32_t* limit = nullptr;

    bool Exists() const noexcept { return first != nullptr; }
};

// Room for an interval list to write, its end mark included.
struct CRunListStore {
    std::int32_t* first = nullptr;
    std::int32_t capacity = 0;
};

// Each writes its result with its end mark and returns the number of intervals written. A result that
// does not fit its store is an internal error; input lists may hold anything (see CRunListView).
std::int32_t ComplementRuns(CRunListStore result, std::int32_t width, CRunListView list);
std::int32_t IntersectRuns(CRunListStore result, CRunListView p, CRunListView q);
// Touching intervals merge only where they come from different lists, so that runs of one list that
// touch stay apart and leave an empty gap between them in a complement.
std::int32_t UniteRuns(CRunListStore result, CRunListView p, CRunListView q);
std::int32_t ShrinkRuns(CRunListStore result, CRunListView list);

// True when the list's runs (absent lists included) lie within [0, width), in increasing order, each
// at least one column long and apart from the next by at least one column: the lists a bilevel row
// gives. Lists whose runs touch, overlap or leave the row are classified by the list operations.
bool IsSeparatedRunList(CRunListView list, std::int32_t width) noexcept;

// Pixel classes, numbered as the coding contexts they select.
enum class PixelClass : std::int32_t { RunInterior = 0, GapInterior = 1, RunEdge = 2, GapEdge = 3 };

// The pixel step runs unchecked (fast, enough input guaranteed) or tests every word (careful).
enum class DecodeVariant { Fast, Careful };

// Decodes the pixels [first, end) in place, at least one even when end == first. False only from the
// careful routines, when the input runs out.
using DecodeSegmentRoutine = bool (*)(CHuffmanDecoder& decoder, std::uint8_t* first, std::uint8_t* end,
                                      const std::uint8_t*& read, const std::uint8_t* inputEnd);

// One stretch of a row in one class. The list of a row ends with an entry whose first and end are null.
struct CSegment {
    DecodeSegmentRoutine routine;
    std::uint8_t* first; // row start + first column
    std::uint8_t* end;   // row start + column after the last
    PixelClass pixelClass;

    std::int32_t Context() const noexcept { return static_cast<std::int32_t>(pixelClass); }
};

// The five interval lists and the segment list one row's classification works in, sized once for a
// row width: (width + 3) / 2 entries hold the most separate intervals of a row plus the end mark,
// width + 1 segments the most segments plus the end entry.
class CPixelClasses {
public:
    explicit CPixelClasses(std::int32_t width);
    CPixelClasses(const CPixelClasses&) = delete;
    CPixelClasses& operator=(const CPixelClasses&) = delete;

    // Classifies the row `row` with the rows above and below (each may be absent) and writes its
    // segments, each with the routine of its class and `variant`, positioned from `rowStart`.
    //
    // Every segment starts where the one before ended, the first at column 0, and none ends beyond the
    // width; so a segment's first pixel always lies inside the row, even for hostile lists, and only an
    // empty segment (at a junction of touching runs) has end == first: its routine still decodes one
    // pixel there, which the next segment overwrites. Lists whose classes do not tile the row that way,
    // or that need more entries than the lists hold, raise an internal error.
    //
    // Rows whose three lists are separated (IsSeparatedRunList) are classified on bitmaps of the
    // rows (CClassBitmaps), which gives the same segments as the list operations; other rows by the
    // list operations themselves.
    void ClassifyRow(CRunListView row, CRunListView above, CRunListView below, std::uint8_t* rowStart,
                     DecodeVariant variant);
    // ClassifyRow for the row after the one classified last: `row` and `above` must be the lists that
    // call took as the row below and the row (internal error otherwise), whose bitmaps are kept.
    void ClassifyFollowingRow(CRunListView row, CRunListView above, CRunListView below,
                              std::uint8_t* rowStart, DecodeVariant variant);
    // The classification by the list operations alone, the reference for the sweep; afterwards
    // ClassList gives the four class lists.
    void ClassifyRowByListOperations(CRunListView row, CRunListView above, CRunListView below,
                                     std::uint8_t* rowStart, DecodeVariant variant);

    std::int32_t Width() const noexcept { return m_width; }
    const CSegment* Segments() const noexcept { return m_segments.Data(); }
    std::int32_t SegmentCapacity() const noexcept { return m_segments.Capacity(); }
    std::int32_t IntervalCapacity() const noexcept { return m_work.Capacity(); }
    CRunListView ClassList(PixelClass pixelClass) const noexcept;

private:
    CRunListStore Store(Qto::CGrowArray<std::int32_t, 1, 1>& list) noexcept;
    CRunListView View(const Qto::CGrowArray<std::int32_t, 1, 1>& list) const noexcept;
    void ComputeClassLists(CRunListView row, CRunListView above, CRunListView below);
    void BuildSegments(std::uint8_t* rowStart, DecodeVariant variant);
    void Classify(CRunListView row, CRunListView above, CRunListView below, std::uint8_t* rowStart,
                  DecodeVariant variant, bool followsPrevious);
    static std::int32_t ValidWidth(std::int32_t width) {
        Qto::Require(width >= 1);
        return width;
    }

    std::int32_t m_width;
    // In this order: gap interior, gap edge, run edge, run interior, work.
    Qto::CGrowArray<std::int32_t, 1, 1> m_gapInterior;
    Qto::CGrowArray<std::int32_t, 1, 1> m_gapEdge;
    Qto::CGrowArray<std::int32_t, 1, 1> m_runEdge;
    Qto::CGrowArray<std::int32_t, 1, 1> m_runInterior;
    Qto::CGrowArray<std::int32_t, 1, 1> m_work;
    Qto::CGrowArray<CSegment, 1, 1> m_segments;
    CClassBitmaps m_bitmaps;
};

} // namespace Image
