// Pixel classes of a row coded against a bilevel reference image: operations on interval lists in
// the run-list form, and the classification of a row into segments of one class (context) each.
#pragma once

#include <cstdint>

#include "classbitmaps.h"
#include "pellixlossless/pellixformat.h"
#include "quarto/errors.h"
#include "quarto/hostobjects.h"
#include "quarto/pointerarray.h"

namespace Image {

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
// The same test run by run, for a walk over the list that does more with each run.
class CSeparatedRuns {
public:
    explicit CSeparatedRuns(std::int32_t width) noexcept : m_width(width) {}
    // Whether the list is still separated with the run [start, end) after the ones before.
    bool Takes(std::int32_t start, std::int32_t end) noexcept {
        if (start <= m_previousEnd || end <= start || end > m_width) return false;
        m_previousEnd = end;
        return true;
    }

private:
    std::int32_t m_width;
    std::int32_t m_previousEnd = -1; // a first run may start at column 0
};

// Pixel classes, numbered as the coding contexts they select.
enum class PixelClass : std::int32_t { RunInterior = 0, GapInterior = 1, RunEdge = 2, GapEdge = 3 };

// What a segment's routine decodes with: the careful mode-0 row decoder's state, defined there.
// Classification only hands the routines on, so it knows nothing of decoding.
struct CCarefulRowState;

// Decodes the pixels from `pixel` to `end` in place, testing for `end` after each, so at least one even
// when end == first. False when the input runs out, with `pixel` at the first pixel not decoded.
using DecodeSegmentRoutine = bool (*)(CCarefulRowState& state, std::uint8_t*& pixel, std::uint8_t* end);

// The routine of each class, by its context; the classification gives each segment its class's.
struct CSegmentRoutines {
    DecodeSegmentRoutine byContext[kContextCount] = {};

    DecodeSegmentRoutine Of(PixelClass pixelClass) const noexcept {
        return byContext[static_cast<std::int32_t>(pixelClass)];
    }
};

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
    // For rows of `width` pixels. Unless `sized`, the lists and bitmaps are not allocated and no row
    // may be classified: mode 1 never classifies, and its rows may be far wider than mode 0's.
    explicit CPixelClasses(std::int32_t width, bool sized = true);
    CPixelClasses(const CPixelClasses&) = delete;
    CPixelClasses& operator=(const CPixelClasses&) = delete;

    // Classifies the row `row` with the rows above and below (each may be absent) and writes its
    // segments, each with the routine of its class from `routines`, positioned from `rowStart`.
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
                     const CSegmentRoutines& routines = {});
    // ClassifyRow for the row after the one classified last: `row` and `above` must be the lists that
    // call took as the row below and the row (internal error otherwise), whose bitmaps are kept.
    void ClassifyFollowingRow(CRunListView row, CRunListView above, CRunListView below,
                              std::uint8_t* rowStart, const CSegmentRoutines& routines = {});
    // The classification by the list operations alone, the reference for the sweep; afterwards
    // ClassList gives the four class lists.
    void ClassifyRowByListOperations(CRunListView row, CRunListView above, CRunListView below,
                                     std::uint8_t* rowStart, const CSegmentRoutines& routines = {});

    std::int32_t Width() const noexcept { return m_width; }
    // The segments of the row classified last, with the end entry (written on the first call for a
    // row that the mixed loop takes).
    const CSegment* Segments() const;
    // Whether the fast loops take the row classified last by stretches (any row classified on bitmaps,
    // so no segment is empty): stretches of busy bitmap words (CClassBitmaps::Analyse) pixel by pixel,
    // each pixel in the context PixelContexts()[column] (mixedcontextloop.h), and the others segment
    // by segment (SegmentEnd, ContextAt), with the zero runs of the loop per context.
    bool ByStretches() const noexcept { return m_usesMixedLoop; }
    const std::uint8_t* PixelContexts() const noexcept { return m_pixelContexts.Data(); }
    // The end of the stretch from `column` on whose words are all `busy` or all not.
    std::int32_t StretchEnd(std::int32_t column, bool& busy) const noexcept;
    std::int32_t SegmentEnd(std::int32_t column) const noexcept { return m_bitmaps.SegmentEnd(column); }
    std::int32_t ContextAt(std::int32_t column) const noexcept { return m_bitmaps.ContextAt(column); }
    // The segment of the row that holds `pixel`, or the end entry for the row's end.
    const CSegment* SegmentAt(const std::uint8_t* pixel) const;
    std::int32_t SegmentCapacity() const noexcept { return m_segments.Capacity(); }
    std::int32_t IntervalCapacity() const noexcept { return m_work.Capacity(); }
    CRunListView ClassList(PixelClass pixelClass) const noexcept;

private:
    CRunListStore Store(Qto::CGrowArray<std::int32_t, 1, 1>& list) noexcept;
    CRunListView View(const Qto::CGrowArray<std::int32_t, 1, 1>& list) const noexcept;
    void ComputeClassLists(CRunListView row, CRunListView above, CRunListView below);
    void BuildSegments(std::uint8_t* rowStart, const CSegmentRoutines& routines);
    void Classify(CRunListView row, CRunListView above, CRunListView below, std::uint8_t* rowStart,
                  const CSegmentRoutines& routines, bool followsPrevious);
    static std::int32_t ValidWidth(std::int32_t width) {
        Qto::Require(width >= 1);
        return width;
    }

    std::int32_t m_width;
    bool m_sized;
    // In this order: gap interior, gap edge, run edge, run interior, work.
    Qto::CGrowArray<std::int32_t, 1, 1> m_gapInterior;
    Qto::CGrowArray<std::int32_t, 1, 1> m_gapEdge;
    Qto::CGrowArray<std::int32_t, 1, 1> m_runEdge;
    Qto::CGrowArray<std::int32_t, 1, 1> m_runInterior;
    Qto::CGrowArray<std::int32_t, 1, 1> m_work;
    mutable Qto::CGrowArray<CSegment, 1, 1> m_segments;
    mutable bool m_segmentsPending = false; // the segments of a row by stretches are still to be written
    std::uint8_t* m_pendingRowStart = nullptr;
    CSegmentRoutines m_pendingRoutines;
    bool m_usesMixedLoop = false;
    // A context per column, in whole words of the bitmaps.
    Qto::CGrowArray<std::uint8_t, 1, 0> m_pixelContexts;
    CClassBitmaps m_bitmaps;
};

} // namespace Image
