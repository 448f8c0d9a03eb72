// Interval-list operations and the row classification into segments of one pixel class each.
#include "pixelclasses.h"

#include <algorithm>
#include <cstring>

#include "classbitmaps.h"
#include "quarto/errors.h"

namespace Image {

namespace {

// Walks an input list; it is used up at its end mark or at its limit, whichever comes first.
class CRunCursor {
public:
    explicit CRunCursor(CRunListView list) noexcept : m_position(list.first), m_limit(list.limit) {}

    bool Done() const noexcept {
        // The null test makes an absent list behave like an empty one, and the limit is tested
        // before the mark so that nothing at or past it is read. Start, End and Advance are valid
        // only while this is false.
        return m_position == nullptr || m_position >= m_limit || *m_position == Qto::kEndOfRuns;
    }
    std::int32_t Start() const noexcept { return RunStart(*m_position); }
    std::int32_t End() const noexcept { return RunEnd(*m_position); }
    void Advance() noexcept { ++m_position; }

private:
    const std::int32_t* m_position;
    const std::int32_t* m_limit;
};

// Appends intervals to a store, keeping room for the end mark.
class CRunWriter {
public:
    explicit CRunWriter(CRunListStore store) noexcept : m_store(store) {}

    void Append(std::int32_t start, std::int32_t end) {
        // One slot stays free for the end mark: a store of capacity 4 takes three intervals and
        // refuses the fourth.
        Qto::Require(m_count < m_store.capacity - 1);
        m_store.first[m_count++] = MakeRun(start, end);
    }
    std::int32_t Finish() {
        Qto::Require(m_count < m_store.capacity);
        m_store.first[m_count] = Qto::kEndOfRuns;
        return m_count;
    }

private:
    CRunListStore m_store;
    std::int32_t m_count = 0;
};

constexpr unsigned kFromP = 1;
constexpr unsigned kFromQ = 2;

} // namespace

// Writes the columns that no interval covers; ends are exclusive. With width 10, the runs 2 to 4
// and 6 to 10 give 0 to 2 and 4 to 6, and nothing after the last run because it reaches the width.
// Two runs that touch, such as 0 to 2 and 2 to 4, leave the empty interval 2 to 2 between them,
// which BuildSegments needs.
std::int32_t ComplementRuns(CRunListStore result, std::int32_t width, CRunListView list) {
    Qto::Require(width >= 1 && width <= kMaxWidthWithReference);
    CRunWriter out(result);
    CRunCursor runs(list);
    if (runs.Done()) {
        out.Append(0, width);
        return out.Finish();
    }
    if (runs.Start() != 0) out.Append(0, runs.Start());
    for (;;) {
        std::int32_t end = runs.End();
        runs.Advance();
        if (runs.Done()) {
            if (end < width) out.Append(end, width);
            return out.Finish();
        }
        out.Append(end, runs.Start());
    }
}

std::int32_t IntersectRuns(CRunListStore result, CRunListView p, CRunListView q) {
    CRunWriter out(result);
    CRunCursor a(p);
    CRunCursor b(q);
    // Once one list is used up nothing can overlap any more.
    while (!a.Done() && !b.Done()) {
        // Both comparisons are strict, so intervals that merely touch give nothing. For p with 0
        // to 5 and 7 to 9 and q with 3 to 8, the first pass yields 3 to 5, the second 7 to 8.
        if (a.Start() < b.End() && b.Start() < a.End())
            out.Append(a.Start() > b.Start() ? a.Start() : b.Start(), a.End() < b.End() ? a.End() : b.End());
        // The interval that ends first cannot overlap anything further in the other list.
        if (b.End() < a.End())
            b.Advance();
        else
            a.Advance();
    }
    return out.Finish();
}

std::int32_t UniteRuns(CRunListStore result, CRunListView p, CRunListView q) {
    CRunWriter out(result);
    CRunCursor a(p);
    CRunCursor b(q);
    bool open = false;
    std::int32_t start = 0;
    std::int32_t end = 0;
    unsigned endsFrom = 0; // the lists with an interval ending at `end`
    while (!a.Done() || !b.Done()) {
        bool fromP = !a.Done() && (b.Done() || a.Start() <= b.Start());
        CRunCursor& next = fromP ? a : b;
        unsigned source = fromP ? kFromP : kFromQ;
        std::int32_t nextStart = next.Start();
        std::int32_t nextEnd = next.End();
        next.Advance();
        // Touching intervals are joined only if they come from different lists: p's 0 to 4 and q's
        // 4 to 6 become 0 to 6, but p's own 0 to 4 and 4 to 6 stay two, unless an interval of q
        // also ends at 4. So runs that touch within one row keep their boundary.
        bool extends = open && (nextStart < end || (nextStart == end && (endsFrom & ~source) != 0));
        if (!extends) {
            if (open) out.Append(start, end);
            open = true;
            start = nextStart;
            end = nextEnd;
            endsFrom = source;
        } else if (nextEnd > end) {
            end = nextEnd;
            endsFrom = source;
        } else if (nextEnd == end) {
            endsFrom |= source;
        }
    }
    if (open) out.Append(start, end);
    return out.Finish();
}

// Takes one column off each end, at the row's borders too, so 3 to 6 becomes 4 to 5 and intervals
// of one or two columns vanish.
std::int32_t ShrinkRuns(CRunListStore result, CRunListView list) {
    CRunWriter out(result);
    for (CRunCursor runs(list); !runs.Done(); runs.Advance()) {
        // In 32 bits: the shrunk ends of kept intervals always fit 16 bits again.
        std::int32_t start = runs.Start() + 1;
        std::int32_t end = runs.End() - 1;
        if (end > start) out.Append(start, end);
    }
    return out.Finish();
}

CPixelClasses::CPixelClasses(std::int32_t width, bool sized)
    : m_width(ValidWidth(width)), m_sized(sized), m_bitmaps(sized ? m_width : 1) {
    Qto::Require(width >= 1);
    if (!sized) return;
    // Separated intervals number at most half the width rounded up, plus the end mark: width 5
    // needs 3 + 1 = 4 slots. Longer lists fail CRunWriter's check rather than overrun the array.
    std::int64_t intervals = (static_cast<std::int64_t>(width) + 3) / 2;
    m_gapInterior.Reserve(intervals);
    m_gapEdge.Reserve(intervals);
    m_runEdge.Reserve(intervals);
    m_runInterior.Reserve(intervals);
    m_work.Reserve(intervals);
    m_segments.Reserve(static_cast<std::int64_t>(width) + 1);
    // Room for whole words past the row; every byte set, since the loops read whole words of them.
    m_pixelContexts.Reserve(static_cast<std::int64_t>(width) + CClassBitmaps::kWordBits);
    std::memset(m_pixelContexts.Data(), 0, static_cast<std::size_t>(m_pixelContexts.Capacity()));
}

CRunListStore CPixelClasses::Store(Qto::CGrowArray<std::int32_t, 1, 1>& list) noexcept {
    return CRunListStore{list.Data(), list.Capacity()};
}

// The view spans the whole reserved array, so the end mark is what tells a reader where the list
// stops; a list must have been written by one of the operations above before it is viewed.
CRunListView CPixelClasses::View(const Qto::CGrowArray<std::int32_t, 1, 1>& list) const noexcept {
    return CRunListView{list.Data(), list.Data() + list.Capacity()};
}

// ComputeClassLists fills these lists and the bitmap path does not, so after a row that the
// bitmaps took they do not describe that row.
CRunListView CPixelClasses::ClassList(PixelClass pixelClass) const noexcept {
    switch (pixelClass) {
    case PixelClass::RunInterior:
        return View(m_runInterior);
    case PixelClass::GapInterior:
        return View(m_gapInterior);
    case PixelClass::RunEdge:
        return View(m_runEdge);
    case PixelClass::GapEdge:
        break;
    }
    return View(m_gapEdge);
}

bool IsSeparatedRunList(CRunListView list, std::int32_t width) noexcept {
    CSeparatedRuns separated(width);
    for (CRunCursor runs(list); !runs.Done(); runs.Advance())
        if (!separated.Takes(runs.Start(), runs.End())) return false;
    return true;
}

void CPixelClasses::ClassifyRow(CRunListView row, CRunListView above, CRunListView below,
                                std::uint8_t* rowStart, const CSegmentRoutines& routines) {
    Classify(row, above, below, rowStart, routines, false);
}

void CPixelClasses::ClassifyFollowingRow(CRunListView row, CRunListView above, CRunListView below,
                                         std::uint8_t* rowStart, const CSegmentRoutines& routines) {
    Classify(row, above, below, rowStart, routines, true);
}

void CPixelClasses::Classify(CRunListView row, CRunListView above, CRunListView below, std::uint8_t* rowStart,
                             const CSegmentRoutines& routines, bool followsPrevious) {
    Qto::Require(m_sized && m_width <= kMaxWidthWithReference && rowStart != nullptr);
    // Cleared first, so that a row on the list path cannot have its segments overwritten by the
    // previous row's deferred ones.
    m_usesMixedLoop = false;
    m_segmentsPending = false;
    if (!m_bitmaps.Take(row, above, below, followsPrevious)) {
        ComputeClassLists(row, above, below);
        BuildSegments(rowStart, routines);
        return;
    }
    // The fast loops take the row by stretches of its bitmap words (StretchEnd); its segments are
    // needed only where they stop inside the row, and wait till then.
    m_bitmaps.Analyse(m_pixelContexts.Data());
    m_usesMixedLoop = true;
    m_segmentsPending = true;
    m_pendingRowStart = rowStart;
    m_pendingRoutines = routines;
}

// Const, yet the first call after a row taken by the bitmaps fills m_segments, so two threads must
// not make it at once.
const CSegment* CPixelClasses::Segments() const {
    if (m_segmentsPending) {
        m_bitmaps.WriteSegments(m_segments.Data(), m_segments.Capacity(), m_pendingRowStart,
                                m_pendingRoutines);
        m_segmentsPending = false;
    }
    return m_segments.Data();
}

// Leaves the bitmaps and pixel contexts as they were, so StretchEnd says nothing about this row;
// m_usesMixedLoop is false to show it.
void CPixelClasses::ClassifyRowByListOperations(CRunListView row, CRunListView above, CRunListView below,
                                                std::uint8_t* rowStart, const CSegmentRoutines& routines) {
    Qto::Require(m_sized && m_width <= kMaxWidthWithReference && rowStart != nullptr);
    ComputeClassLists(row, above, below);
    m_usesMixedLoop = false;
    m_segmentsPending = false;
    BuildSegments(rowStart, routines);
}

// Finds how far the words from the column's own onwards share one busy state. If words 0 and 1 are
// busy and word 2 is not, a column in word 0 sets busy to true and gives the end 2 * kWordBits.
std::int32_t CPixelClasses::StretchEnd(std::int32_t column, bool& busy) const noexcept {
    constexpr std::int32_t kWordBits = CClassBitmaps::kWordBits;
    std::int32_t word = column / kWordBits;
    busy = m_bitmaps.IsBusyWord(word);
    while (++word < m_bitmaps.WordCount() && m_bitmaps.IsBusyWord(word) == busy) {
    }
    return std::min(word * kWordBits, m_width);
}

// Ends are exclusive: a pixel at a segment's end belongs to a later one, and empty segments are
// passed over. A pixel at or past the row's end gives the terminator.
const CSegment* CPixelClasses::SegmentAt(const std::uint8_t* pixel) const {
    const CSegment* segment = Segments();
    while (segment->first != nullptr && segment->end <= pixel) ++segment;
    return segment;
}

// A run pixel is interior if its left and right neighbours lie in the same run and the pixels
// above and below are run pixels too; a gap pixel likewise with gaps. The rest are edges. With
// width 12, row 0 to 6, above 0 to 8 and below 0 to 5, the run interior is 1 to 5, the gap
// interior 8 to 11, the run edges 0 to 1 and 5 to 6, and the gap edges 6 to 8 and 11 to 12.
void CPixelClasses::ComputeClassLists(CRunListView row, CRunListView above, CRunListView below) {
    const std::int32_t width = m_width;
    ComplementRuns(Store(m_work), width, row); // the gaps of the row
    if (above.Exists() && below.Exists()) {
        // Each operation reads its inputs while it writes, so a result must not share a list with
        // an input. The class lists therefore double as scratch space until their final values are
        // written.
        ShrinkRuns(Store(m_runInterior), row);
        IntersectRuns(Store(m_runEdge), View(m_runInterior), above);
        IntersectRuns(Store(m_runInterior), View(m_runEdge), below);
        ShrinkRuns(Store(m_runEdge), View(m_work));
        UniteRuns(Store(m_gapInterior), below, above);
        ComplementRuns(Store(m_gapEdge), width, View(m_gapInterior));
        IntersectRuns(Store(m_gapInterior), View(m_runEdge), View(m_gapEdge));
    } else if (above.Exists() || below.Exists()) {
        // An absent neighbour sets no condition, unlike a present but empty one, which leaves no
        // run interior at all.
        CRunListView neighbour = above.Exists() ? above : below;
        ShrinkRuns(Store(m_runEdge), row);
        IntersectRuns(Store(m_runInterior), View(m_runEdge), neighbour);
        ShrinkRuns(Store(m_runEdge), View(m_work));
        ComplementRuns(Store(m_gapEdge), width, neighbour);
        IntersectRuns(Store(m_gapInterior), View(m_gapEdge), View(m_runEdge));
    } else {
        ShrinkRuns(Store(m_runInterior), row);
        ShrinkRuns(Store(m_gapInterior), View(m_work));
    }
    // Edges are what the interiors leave of the runs and of the gaps.
    ComplementRuns(Store(m_work), width, View(m_runInterior));
    IntersectRuns(Store(m_runEdge), row, View(m_work));
    UniteRuns(Store(m_work), View(m_gapInterior), row);
    ComplementRuns(Store(m_gapEdge), width, View(m_work));
}

namespace {

// Lays the class lists' intervals end to end from column 0, in the order the classes can follow
// each other, and checks that they tile the row.
class CSegmentWalk {
public:
    CSegmentWalk(CSegment* segments, std::int32_t capacity, std::int32_t width, std::uint8_t* rowStart,
                 const CSegmentRoutines& routines) noexcept
        : m_segments(segments), m_capacity(capacity), m_width(width), m_rowStart(rowStart),
          m_routines(routines) {}

    bool StartsHere(const CRunCursor& list) const noexcept {
        return !list.Done() && list.Start() == m_position;
    }
    std::int32_t Position() const noexcept { return m_position; }

    // The next segment is the next interval of `list`, which must start at the position.
    void Take(CRunCursor& list, PixelClass pixelClass) {
        Qto::Require(StartsHere(list));
        std::int32_t end = list.End();
        // Never back and never beyond the row: the first pixel of every segment stays in the row.
        Qto::Require(end >= m_position && end <= m_width);
        Append(CSegment{m_routines.Of(pixelClass), m_rowStart + m_position, m_rowStart + end, pixelClass});
        list.Advance();
        m_position = end;
        m_last = pixelClass;
    }
    PixelClass Last() const noexcept { return m_last; }

    void Finish() {
        Qto::Require(m_position == m_width);
        Append(CSegment{nullptr, nullptr, nullptr, PixelClass::RunInterior});
    }

private:
    void Append(const CSegment& segment) {
        Qto::Require(m_count < m_capacity);
        m_segments[m_count++] = segment;
    }

    CSegment* m_segments;
    std::int32_t m_capacity;
    std::int32_t m_width;
    std::uint8_t* m_rowStart;
    const CSegmentRoutines& m_routines;
    std::int32_t m_count = 0;
    std::int32_t m_position = 0;
    PixelClass m_last = PixelClass::GapEdge;
};

} // namespace

// Shrinking takes a column off both ends of every run and gap, so column 0 is an edge and an
// interior is followed by an edge of its own kind.
void CPixelClasses::BuildSegments(std::uint8_t* rowStart, const CSegmentRoutines& routines) {
    CRunCursor runInterior(View(m_runInterior));
    CRunCursor gapInterior(View(m_gapInterior));
    CRunCursor runEdge(View(m_runEdge));
    CRunCursor gapEdge(View(m_gapEdge));
    CSegmentWalk walk(m_segments.Data(), m_segments.Capacity(), m_width, rowStart, routines);

    // A row begins with an edge.
    if (walk.StartsHere(runEdge))
        walk.Take(runEdge, PixelClass::RunEdge);
    else
        walk.Take(gapEdge, PixelClass::GapEdge);
    // Each pass uses up one interval, so the loop ends even when an empty one leaves the position
    // where it is.
    while (walk.Position() < m_width) {
        switch (walk.Last()) {
        case PixelClass::GapInterior:
            walk.Take(gapEdge, PixelClass::GapEdge);
            break;
        case PixelClass::GapEdge:
            if (walk.StartsHere(runEdge))
                walk.Take(runEdge, PixelClass::RunEdge);
            else
                walk.Take(gapInterior, PixelClass::GapInterior);
            break;
        case PixelClass::RunEdge:
            // Between two touching runs the empty gap edge is taken here without moving, and the
            // next pass starts the second run's edge.
            if (walk.StartsHere(gapEdge))
                walk.Take(gapEdge, PixelClass::GapEdge);
            else
                walk.Take(runInterior, PixelClass::RunInterior);
            break;
        case PixelClass::RunInterior:
            walk.Take(runEdge, PixelClass::RunEdge);
            break;
        }
    }
    walk.Finish();
}

} // namespace Image
