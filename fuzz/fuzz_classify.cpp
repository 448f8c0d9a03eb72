// Fuzzes the row classification and the row decoder with reference runs on fuzzed run lists and
// widths 1 to 4096. With lists a host may send, the segments must be the classes worked out pixel by
// pixel; with any lists, classification either raises an internal error or gives segments that tile
// the row, and a band decoded over such lists stays inside its buffers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzzband.h"
#include "fuzzcheck.h"
#include "fuzzcodeset.h"
#include "fuzzentry.h"
#include "fuzzinput.h"
#include "fuzzrunlists.h"
#include "huffmandecoder.h"
#include "markerroutines.h"
#include "pixelclasses.h"
#include "quarto/errors.h"

namespace {

using Image::PixelClass;

// Holds an index rather than a pointer, because appending later lists may move the entries.
struct CListRef {
    std::int32_t index = -1; // in the entries; -1: the row does not exist
    std::int32_t size = 0;
};

struct CClassifyCase {
    std::int32_t width = 1;
    bool withRoutines = true;          // or segments without routines, as the encoder classifies
    std::vector<std::int32_t> entries; // above, row, below, further rows, back to back
    CListRef above, row, below;
    std::vector<CListRef> fromRow; // the row's list and those after it, each as it was made
    // Counts the lists stored back to back from the tested row on: 1 when there is no row below,
    // otherwise 2 to 4.
    std::int32_t listsFromRow = 0;
};

CListRef TakeList(Fuzz::CFuzzInput& input, std::int32_t width, std::vector<std::int32_t>& entries) {
    // The index is taken before the list is appended, and the size is the growth: with 5 entries
    // already there and 3 added, the list has index 5 and size 3.
    CListRef list{static_cast<std::int32_t>(entries.size()), 0};
    Fuzz::TakeRunList(input, width, entries);
    list.size = static_cast<std::int32_t>(entries.size()) - list.index;
    return list;
}

CClassifyCase TakeCase(Fuzz::CFuzzInput& input) {
    CClassifyCase c;
    c.entries.reserve(64); // a list of no entries still points into the array, not at null
    c.width = input.TakeInRange(1, 4096);
    const std::uint8_t flags = input.Take<std::uint8_t>();
    c.withRoutines = (flags & 4u) == 0;
    if ((flags & 1u) != 0) c.above = TakeList(input, c.width, c.entries);
    c.row = TakeList(input, c.width, c.entries);
    c.fromRow.push_back(c.row);
    c.listsFromRow = 1;
    if ((flags & 2u) != 0) {
        c.below = TakeList(input, c.width, c.entries);
        c.fromRow.push_back(c.below);
        c.listsFromRow = 2 + input.TakeInRange(0, 2);
        for (std::int32_t i = 2; i < c.listsFromRow; ++i)
            c.fromRow.push_back(TakeList(input, c.width, c.entries));
    }
    return c;
}

Image::CRunListView View(const std::int32_t* entries, CListRef list) {
    // The default view means that the row does not exist, which is not the same as a row with an
    // empty list.
    if (list.index < 0) return {};
    return {entries + list.index, entries + list.index + list.size};
}

// A missing list counts as tidy, since it cannot break any rule.
bool IsTidy(const std::int32_t* entries, CListRef list, std::int32_t width) {
    return list.index < 0 ||
           Fuzz::IsTidyRunList(entries + list.index, entries + list.index + list.size, width);
}

// Whether a list's first end mark is its last entry. A band finds each next row's list right after
// the end mark of the one before, so a list with entries after its mark (raw entries can hold the
// mark's value) hands the band other lists than the ones made here.
bool EndsAtItsMark(const std::int32_t* entries, CListRef list) {
    if (list.index < 0) return true;
    const std::int32_t* first = entries + list.index;
    return std::find(first, first + list.size, Qto::kEndOfRuns) == first + list.size - 1;
}

// Marks the columns of a tidy list's runs.
std::vector<bool> Columns(Image::CRunListView list, std::int32_t width) {
    std::vector<bool> in(static_cast<std::size_t>(width), false);
    // Stops only at the end mark and does not check columns against the width, so an untidy list
    // must not get here.
    for (const std::int32_t* entry = list.first; *entry != Qto::kEndOfRuns; ++entry) {
        for (std::int32_t c = Image::RunStart(*entry); c < Image::RunEnd(*entry); ++c) in[c] = true;
    }
    return in;
}

// The class of every column, straight from the definition of the four classes.
std::vector<PixelClass> ClassesByPixel(std::int32_t width, Image::CRunListView row, Image::CRunListView above,
                                       Image::CRunListView below) {
    const std::vector<bool> inRow = Columns(row, width);
    const std::vector<bool> inAbove = above.Exists() ? Columns(above, width) : std::vector<bool>();
    const std::vector<bool> inBelow = below.Exists() ? Columns(below, width) : std::vector<bool>();
    std::vector<PixelClass> classes(static_cast<std::size_t>(width));
    for (std::int32_t c = 0; c < width; ++c) {
        const bool run = inRow[c];
        // The two border tests come first and keep c - 1 and c + 1 inside the row. In a row of
        // width 6 with a run over columns 2 to 4, only column 3 is not at an end.
        const bool atEnd = c == 0 || c == width - 1 || inRow[c - 1] != run || inRow[c + 1] != run;
        // A missing neighbour agrees with everything; this test also keeps its empty vector from
        // being indexed.
        const bool aboveAgrees = !above.Exists() || inAbove[c] == run;
        const bool belowAgrees = !below.Exists() || inBelow[c] == run;
        const bool interior = !atEnd && aboveAgrees && belowAgrees;
        classes[c] = run ? (interior ? PixelClass::RunInterior : PixelClass::RunEdge)
                         : (interior ? PixelClass::GapInterior : PixelClass::GapEdge);
    }
    return classes;
}

// Whether `next` may follow `last` along a row.
bool MayFollow(PixelClass last, PixelClass next) {
    // A stretch never follows one of its own class, and an interior is entered and left only
    // through the edge class of its own kind. A full cycle is gap edge, run edge, run interior,
    // run edge, gap edge.
    switch (last) {
    case PixelClass::GapInterior:
        return next == PixelClass::GapEdge;
    case PixelClass::GapEdge:
        return next == PixelClass::RunEdge || next == PixelClass::GapInterior;
    case PixelClass::RunEdge:
        return next == PixelClass::GapEdge || next == PixelClass::RunInterior;
    default:
        return next == PixelClass::RunEdge;
    }
}

// What holds for the segments of any classified row.
void CheckTiling(const Image::CPixelClasses& classes, const std::uint8_t* rowStart,
                 const Image::CSegmentRoutines& routines) {
    const std::uint8_t* rowEnd = rowStart + classes.Width();
    const std::uint8_t* position = rowStart;
    const Image::CSegment* segment = classes.Segments();
    Fuzz::Check(segment->first != nullptr, "a row without segments");
    Fuzz::Check(segment->pixelClass == PixelClass::RunEdge || segment->pixelClass == PixelClass::GapEdge,
                "a row that does not begin with an edge");
    for (std::int32_t i = 0; segment->first != nullptr; ++i, ++segment) {
        Fuzz::Check(i < classes.SegmentCapacity() - 1, "more segments than the list holds");
        Fuzz::Check(segment->first == position, "a segment that does not start where the one before ended");
        Fuzz::Check(segment->first < rowEnd, "a segment whose first pixel lies outside the row");
        Fuzz::Check(segment->end >= segment->first && segment->end <= rowEnd, "a segment beyond the row");
        Fuzz::Check(segment->routine == routines.Of(segment->pixelClass),
                    "a segment with the routine of another class");
        if (i > 0)
            Fuzz::Check(MayFollow(segment[-1].pixelClass, segment->pixelClass), "classes out of pattern");
        position = segment->end;
    }
    Fuzz::Check(segment->end == nullptr, "the end entry has an end");
    Fuzz::Check(position == rowEnd, "segments that do not reach the row's end");
}

void CheckAgainstPixels(const Image::CPixelClasses& classes, const std::uint8_t* rowStart,
                        const std::vector<PixelClass>& expected) {
    // Runs on across segments without a reset. It stays below the width only because CheckTiling
    // has already passed on the same segments.
    std::int32_t column = 0;
    for (const Image::CSegment* segment = classes.Segments(); segment->first != nullptr; ++segment) {
        Fuzz::Check(segment->end > segment->first, "an empty segment from runs a host may send");
        for (const std::uint8_t* pixel = segment->first; pixel < segment->end; ++pixel, ++column)
            Fuzz::Check(expected[column] == segment->pixelClass, "a pixel in the wrong class");
        // By now `column` is the first one after the segment and must have another class. The test
        // for the row's end comes first, as `expected` has no entry there.
        Fuzz::Check(segment->end == rowStart + classes.Width() || expected[column] != segment->pixelClass,
                    "a class stretch split into two segments");
    }
}

void FuzzClassifyRow(const CClassifyCase& c, bool tidy) {
    const std::int32_t* entries = c.entries.data();
    const Image::CRunListView row = View(entries, c.row);
    const Image::CRunListView above = View(entries, c.above);
    const Image::CRunListView below = View(entries, c.below);
    Image::CPixelClasses classes(c.width);
    std::vector<std::uint8_t> rowPixels(static_cast<std::size_t>(c.width));
    const Image::CSegmentRoutines routines =
        c.withRoutines ? PellixTest::kMarkerRoutines : Image::CSegmentRoutines{};
    try {
        classes.ClassifyRow(row, above, below, rowPixels.data(), routines);
    } catch (Qto::CInternalErrorException* e) {
        e->Delete();
        Fuzz::Check(!tidy, "classification of runs a host may send raised an internal error");
        return;
    }
    CheckTiling(classes, rowPixels.data(), routines);
    if (tidy) CheckAgainstPixels(classes, rowPixels.data(), ClassesByPixel(c.width, row, above, below));
}

// The same lists as the reference runs of a band, decoded from the rest of the input.
void FuzzBand(const CClassifyCase& c, bool tidy, Fuzz::CFuzzInput& input) {
    Image::CHuffmanCodeSet set;
    const std::int32_t rows = input.TakeInRange(1, 4);
    // The row count and the code set are taken before TakeRest, which leaves nothing for later
    // takes.
    if (!Fuzz::TakeCodeSet(input, set)) return;
    Fuzz::CBandInput band;
    band.rows = rows;
    band.entries = c.entries;
    // The band starts at the tested row and reads on through the lists behind it; the row above is
    // passed separately, as -1 when missing.
    band.rowListIndex = c.row.index;
    band.rowAboveIndex = c.above.index;
    band.data = input.TakeRest();
    // Clears the lowest bit of the size to keep whole 16-bit words: 7 bytes become 6, and a single
    // byte becomes none.
    band.data = band.data.first(band.data.size() & ~std::size_t{1});
    if (band.data.empty()) return;

    Image::CHuffmanDecoder decoder(c.width, false);
    // Fuzzed codes may overlap, so a refused build is an ordinary outcome and not a finding.
    if (!decoder.BuildDecodeTables(set)) return;
    const Fuzz::CBandResult result = Fuzz::DecodeBand(decoder, band);
    Fuzz::Check(result.outcome != Fuzz::EOutcome::CheckFailure &&
                    result.outcome != Fuzz::EOutcome::OutOfMemory,
                "band over built tables failed other than by its lists or its input");
    if (!tidy) return;
    Fuzz::Check(result.outcome != Fuzz::EOutcome::InternalError,
                "band over runs a host may send raised an error");
    // Fuzzed data may fail to decode even over tidy lists, and then no pixel count can be
    // demanded.
    if (result.outcome != Fuzz::EOutcome::Decoded) return;
    // The band ends at whichever runs out first, rows or lists: 4 rows asked for with 2 lists and
    // width 100 must produce 200 pixels.
    const std::int32_t rowsDecoded = std::min(rows, c.listsFromRow);
    Fuzz::Check(result.produced == rowsDecoded * c.width, "band decoded other than one row per list");
    std::int64_t pixels = 0;
    for (const auto& contextCounts : result.counts)
        for (std::int32_t count : contextCounts) pixels += count;
    // Equality needs tidy lists: an empty segment between touching runs would count a symbol for a
    // pixel that is then overwritten.
    Fuzz::Check(pixels == result.produced, "symbol counts differ from the pixels decoded");
}

void RunCase(const CClassifyCase& c, Fuzz::CFuzzInput& input) {
    const std::int32_t* entries = c.entries.data();
    bool tidy = IsTidy(entries, c.above, c.width) && IsTidy(entries, c.row, c.width);
    tidy = tidy && IsTidy(entries, c.below, c.width);
    FuzzClassifyRow(c, tidy);
    // The band's stronger checks need its rows' lists, as it finds them, to be these, all tidy.
    for (const CListRef& list : c.fromRow)
        tidy = tidy && IsTidy(entries, list, c.width) && EndsAtItsMark(entries, list);
    FuzzBand(c, tidy, input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return Fuzz::RunOneInput(data, size, TakeCase, RunCase);
}
