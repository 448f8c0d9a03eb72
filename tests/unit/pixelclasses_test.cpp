// Pixel classes: the interval-list operations, the classification of rows into segments, and rows
// whose lists are hostile (touching, overlapping, unordered, out of the row, too many).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "markerroutines.h"
#include "pixelclasses.h"
#include "testsupport.h"

namespace {

using Image::CPixelClasses;
using Image::CRunListStore;
using Image::CRunListView;
using Image::PixelClass;
using PellixTest::Raised;
using PellixTest::RaisedBy;

using Interval = std::pair<std::int32_t, std::int32_t>;
using Intervals = std::vector<Interval>;

// A run list with its end mark.
std::vector<std::int32_t> Runs(const Intervals& intervals) {
    // Intervals are packed in the order given, with no sorting, merging or range check, so a test
    // can hand over touching, reversed or outlying runs exactly as written.
    std::vector<std::int32_t> list;
    for (auto [start, end] : intervals) list.push_back(Image::MakeRun(start, end));
    // A row without runs still becomes a list of one entry, the mark itself, which is different
    // from the null view that stands for an absent row.
    list.push_back(Qto::kEndOfRuns);
    return list;
}

// The limit lies one past the last entry, with the end mark, if there is one, inside the view. The
// view only points into the vector, so the vector must outlive it. A temporary such as
// View(Runs({})) lasts just to the end of the full expression, long enough for a call that takes
// it as an argument.
CRunListView View(const std::vector<std::int32_t>& list) {
    return CRunListView{list.data(), list.data() + list.size()};
}

Intervals Read(CRunListView list) {
    Intervals intervals;
    // Reading stops at the end mark or at the limit, whichever comes first. The mark matters when
    // a result store is reused, because entries of an earlier, longer result may still lie behind
    // it.
    for (const std::int32_t* entry = list.first; entry < list.limit && *entry != Qto::kEndOfRuns; ++entry)
        intervals.emplace_back(Image::RunStart(*entry), Image::RunEnd(*entry));
    return intervals;
}

// Capitals stand for runs and small letters for gaps. A value outside the four classes falls
// through to '?', which matches no expected text and so fails the comparison.
char ClassLetter(PixelClass pixelClass) {
    switch (pixelClass) {
    case PixelClass::RunInterior:
        return 'I';
    case PixelClass::GapInterior:
        return 'i';
    case PixelClass::RunEdge:
        return 'E';
    case PixelClass::GapEdge:
        return 'e';
    }
    return '?';
}

// The segments as text: class letter (E run edge, I run interior, e gap edge, i gap interior) and
// column range, e.g. "e0-2 E2-3".
std::string Describe(const CPixelClasses& classes, const std::uint8_t* rowStart) {
    std::string text;
    // The segment list has no count: it ends at a segment whose first pointer is null.
    for (const Image::CSegment* segment = classes.Segments(); segment->first != nullptr; ++segment) {
        if (!text.empty()) text += ' ';
        // Segments hold pixel pointers, so subtracting the row start gives columns. The end is
        // exclusive: "E2-3" is column 2 alone.
        text += ClassLetter(segment->pixelClass) + std::to_string(segment->first - rowStart) + "-" +
                std::to_string(segment->end - rowStart);
    }
    return text;
}

class PixelClassesTest : public PellixTest::LeakCheckedTest {};

// ---------------------------------------------------------------------------------------------------
// The operations on interval lists.

TEST_F(PixelClassesTest, ListOperationsGiveTheirSetsAsMaximalStretches) {
    std::vector<std::int32_t> result(8);
    CRunListStore store{result.data(), 8};
    // This view covers the whole store and is read again after each operation, so each expectation
    // sees the latest result up to its end mark.
    CRunListView out{result.data(), result.data() + 8};
    auto p = Runs({{1, 4}, {6, 9}});
    auto q = Runs({{3, 7}, {9, 10}});
    auto empty = Runs({});

    // The complement is taken within columns 0 to 11: what [1, 4) and [6, 9) leave free is [0, 1),
    // [4, 6) and [9, 12).
    Image::ComplementRuns(store, 12, View(p));
    EXPECT_EQ(Read(out), (Intervals{{0, 1}, {4, 6}, {9, 12}}));
    // Runs that reach column 0 and the width leave no gap there, and no empty interval is written
    // for either end. Only [3, 5) remains.
    Image::ComplementRuns(store, 9, View(Runs({{0, 3}, {5, 9}})));
    EXPECT_EQ(Read(out), (Intervals{{3, 5}}));
    Image::ComplementRuns(store, 5, View(empty));
    EXPECT_EQ(Read(out), (Intervals{{0, 5}}));

    // [1, 4) and [3, 7) share column 3, and [6, 9) and [3, 7) share column 6. [9, 10) merely
    // touches [6, 9), which gives no common column.
    Image::IntersectRuns(store, View(p), View(q));
    EXPECT_EQ(Read(out), (Intervals{{3, 4}, {6, 7}}));
    Image::IntersectRuns(store, View(p), View(empty));
    EXPECT_EQ(Read(out), Intervals{});

    // [6, 9) and [9, 10) touch across the lists and merge.
    Image::UniteRuns(store, View(p), View(q));
    EXPECT_EQ(Read(out), (Intervals{{1, 10}}));
    Image::UniteRuns(store, View(empty), View(q));
    EXPECT_EQ(Read(out), (Intervals{{3, 7}, {9, 10}}));

    // Intervals shorter than 3 columns vanish.
    Image::ShrinkRuns(store, View(Runs({{0, 2}, {3, 6}, {7, 10}, {11, 12}})));
    // Shrinking takes one column from each side: [3, 6) becomes [4, 5) and [7, 10) becomes [8, 9),
    // while [0, 2) and [11, 12) have nothing left.
    EXPECT_EQ(Read(out), (Intervals{{4, 5}, {8, 9}}));
}

// Merging happens only across the two input lists. Runs that touch inside one list pass through a
// union as two, so the complement holds the zero-width gap [5, 5) between them. The classification
// of touching runs shows the same gap as an empty segment.
TEST_F(PixelClassesTest, TouchingRunsOfOneListStayApartAndLeaveAnEmptyGap) {
    std::vector<std::int32_t> united(8);
    std::vector<std::int32_t> gaps(8);
    auto touching = Runs({{2, 5}, {5, 8}});
    Image::UniteRuns(CRunListStore{united.data(), 8}, View(Runs({})), View(touching));
    EXPECT_EQ(Read(View(united)), (Intervals{{2, 5}, {5, 8}}));
    Image::ComplementRuns(CRunListStore{gaps.data(), 8}, 10, View(united));
    EXPECT_EQ(Read(View(gaps)), (Intervals{{0, 2}, {5, 5}, {8, 10}}));
}

TEST_F(PixelClassesTest, InputListWithoutEndMarkEndsAtItsLimit) {
    std::vector<std::int32_t> result(4);
    // The vector holds exactly one entry, so the limit is the only thing that can stop the
    // operation.
    std::vector<std::int32_t> noEndMark = {Image::MakeRun(2, 4)}; // ASan guards the entry beyond
    Image::ComplementRuns(CRunListStore{result.data(), 4}, 6, View(noEndMark));
    EXPECT_EQ(Read(View(result)), (Intervals{{0, 2}, {4, 6}}));
}

TEST_F(PixelClassesTest, ResultThatDoesNotFitItsStoreIsAnInternalError) {
    std::vector<std::int32_t> result(3); // two intervals and the end mark
    auto three = Runs({{0, 1}, {2, 3}, {4, 5}});
    // [0, 9) shrinks to one interval, which with its end mark takes two of the three entries.
    EXPECT_EQ(RaisedBy([&] {
                  Image::ShrinkRuns(CRunListStore{result.data(), 3}, View(Runs({{0, 9}})));
              }),
              Raised::Nothing);
    // Uniting the list with itself gives the same three separate intervals. With the end mark that
    // makes four entries for a store of three.
    EXPECT_EQ(RaisedBy([&] {
                  Image::UniteRuns(CRunListStore{result.data(), 3}, View(three), View(three));
              }),
              Raised::InternalError);
}

// ---------------------------------------------------------------------------------------------------
// Classification of rows.

struct ClassifyCase {
    const char* name;
    std::int32_t width;
    Intervals row;
    // This separates an absent neighbour, passed as a null view, from one that is present but has
    // no runs. An absent row puts no condition on a column, whereas an empty one disagrees with
    // each black column.
    bool hasAbove;
    Intervals above;
    bool hasBelow;
    Intervals below;
    // The expected segments in the notation of Describe, compared as one string, so order, class
    // and both bounds all count.
    const char* segments;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case by its name
// instead of dumping its bytes.
void PrintTo(const ClassifyCase& c, std::ostream* out) {
    *out << c.name;
}

// In the case where the rows above and below disagree, column 4 is black in all three rows with
// black on both sides, so it is interior. Column 3 has a gap on its left, and from column 5 on the
// row above is white, so these are edges. Neighbouring columns of one class join, which gives
// "E3-4 I4-5 E5-9".
const ClassifyCase kClassifyCases[] = {
    {"run below only", 12, {{2, 7}}, false, {}, true, {{2, 7}}, "e0-2 E2-3 I3-6 E6-7 e7-8 i8-11 e11-12"},
    {"rows above and below disagree",
     12,
     {{3, 9}},
     true,
     {{0, 5}},
     true,
     {{4, 12}},
     "e0-3 E3-4 I4-5 E5-9 e9-12"},
    {"full runs in all three rows", 12, {{0, 12}}, true, {{0, 12}}, true, {{0, 12}}, "E0-1 I1-11 E11-12"},
    {"no runs, no neighbours", 6, {}, false, {}, false, {}, "e0-1 i1-5 e5-6"},
    {"run in the row above only", 12, {}, true, {{4, 6}}, false, {}, "e0-1 i1-4 e4-6 i6-11 e11-12"},
    {"width 1 in a run", 1, {{0, 1}}, false, {}, false, {}, "E0-1"},
    {"width 1 in a gap", 1, {}, true, {}, true, {}, "e0-1"},
    {"width 2 has edges only", 2, {{1, 2}}, false, {}, false, {}, "e0-1 E1-2"},
    {"run of 3 has its middle inside",
     7,
     {{2, 5}},
     true,
     {{1, 6}},
     true,
     {{2, 5}},
     "e0-2 E2-3 I3-4 E4-5 e5-7"},
    {"run of 2 has no interior", 6, {{2, 4}}, false, {}, false, {}, "e0-2 E2-4 e4-6"},
    {"runs at both row ends",
     9,
     {{0, 3}, {6, 9}},
     false,
     {},
     false,
     {},
     "E0-1 I1-2 E2-3 e3-4 i4-5 e5-6 E6-7 I7-8 E8-9"},
    {"touching runs leave an empty gap edge",
     10,
     {{2, 5}, {5, 8}},
     false,
     {},
     false,
     {},
     "e0-2 E2-3 I3-4 E4-5 e5-5 E5-6 I6-7 E7-8 e8-10"},
};

class ClassifyRowTest : public PellixTest::LeakCheckedTest,
                        public ::testing::WithParamInterface<ClassifyCase> {};

TEST_P(ClassifyRowTest, GivesTheSegmentsInOrder) {
    const ClassifyCase& c = GetParam();
    auto row = Runs(c.row);
    auto above = Runs(c.above);
    auto below = Runs(c.below);
    // The test uses this buffer for its addresses: segments point into it and Describe turns them
    // back into columns.
    std::vector<std::uint8_t> pixels(c.width);
    CPixelClasses classes(c.width);
    classes.ClassifyRow(View(row), c.hasAbove ? View(above) : CRunListView{},
                        c.hasBelow ? View(below) : CRunListView{}, pixels.data());
    EXPECT_EQ(Describe(classes, pixels.data()), c.segments);
}

INSTANTIATE_TEST_SUITE_P(Examples, ClassifyRowTest, ::testing::ValuesIn(kClassifyCases),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "width 1 in a run" becomes "width_1_in_a_run". Two cases
                             // whose names differ only in punctuation would collide.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST_F(PixelClassesTest, ClassListsOfTheFirstExample) {
    auto row = Runs({{2, 7}});
    std::vector<std::uint8_t> pixels(12);
    CPixelClasses classes(12);
    // The list operations are called directly because this test reads the four class lists. The
    // row serves as its own row below, so no column is an edge through disagreement. The gap [0,
    // 2) is too short for an interior, while [7, 12) keeps [8, 11).
    classes.ClassifyRowByListOperations(View(row), CRunListView{}, View(row), pixels.data());
    EXPECT_EQ(Read(classes.ClassList(PixelClass::RunInterior)), (Intervals{{3, 6}}));
    EXPECT_EQ(Read(classes.ClassList(PixelClass::GapInterior)), (Intervals{{8, 11}}));
    EXPECT_EQ(Read(classes.ClassList(PixelClass::RunEdge)), (Intervals{{2, 3}, {6, 7}}));
    EXPECT_EQ(Read(classes.ClassList(PixelClass::GapEdge)), (Intervals{{0, 2}, {7, 8}, {11, 12}}));
}

TEST_F(PixelClassesTest, SegmentsCarryTheRoutineOfTheirClass) {
    // Separated lists take the bitmaps, touching ones the list operations.
    const Intervals rows[] = {{{2, 7}}, {{2, 5}, {5, 9}}};
    for (const Intervals& intervals : rows) {
        auto row = Runs(intervals);
        std::vector<std::uint8_t> pixels(12);
        CPixelClasses classes(12);
        // With the row as its own neighbour below and none above, runs and gaps of three or more
        // columns keep an interior. Both rows have such a run and such a gap, so all four classes
        // occur.
        classes.ClassifyRow(View(row), CRunListView{}, View(row), pixels.data(), PellixTest::kMarkerRoutines);
        std::int32_t classesSeen = 0;
        for (const Image::CSegment* s = classes.Segments(); s->first != nullptr; ++s) {
            EXPECT_EQ(s->routine, PellixTest::kMarkerRoutines.Of(s->pixelClass));
            // The context serves as a bit number, so the mask reaches 0xF only if the four values
            // 0 to 3 have all been seen.
            classesSeen |= 1 << s->Context();
        }
        EXPECT_EQ(classesSeen, 0xF);
        // Classifying again without routines must also clear the pointers left in the same object
        // by the call before.
        classes.ClassifyRow(View(row), CRunListView{}, View(row), pixels.data());
        EXPECT_EQ(classes.Segments()->routine, nullptr);
    }
}

TEST_F(PixelClassesTest, ListsAreSizedForTheMostIntervalsAndSegmentsOfARow) {
    for (std::int32_t width : {1, 2, 7, 100}) {
        CPixelClasses classes(width);
        // Runs with a gap between them are most numerous when they take every other column. Width
        // 7 gives runs at 0, 2, 4 and 6, and with the end mark that is 5 entries, which is (7 + 3)
        // / 2.
        EXPECT_EQ(classes.IntervalCapacity(), (width + 3) / 2);
        // At most one segment per column, plus the closing one with a null pointer. Empty segments
        // of touching runs are extra and count against the same room.
        EXPECT_EQ(classes.SegmentCapacity(), width + 1);
    }
}

// ---------------------------------------------------------------------------------------------------
// Property: for well-formed rows, every column gets the class of the class table.

std::vector<bool> RandomColumns(std::mt19937& random, std::int32_t width) {
    std::vector<bool> columns(width);
    std::uniform_int_distribution<int> density(0, 4);
    int percent = density(random) * 25; // all gap, mostly gap, half, mostly run, all run
    std::uniform_int_distribution<int> coin(0, 99);
    // Runs of columns so that stretches of 1 to several pixels all occur.
    for (std::int32_t c = 0; c < width;) {
        // The coin gives 0 to 99, so 0 percent makes no column black and 100 percent makes all of
        // them black.
        bool black = coin(random) < percent;
        // Stretches are 1 to 5 columns long, but neighbouring ones may get the same colour and
        // join into longer runs.
        std::int32_t length = 1 + coin(random) % 5;
        for (; length > 0 && c < width; --length, ++c) columns[c] = black;
    }
    return columns;
}

// Each run extends as far as the black columns go, so the result is ascending with at least one
// white column between runs. Columns 0110111 give [1, 3) and [4, 7).
Intervals RunsOf(const std::vector<bool>& columns) {
    Intervals runs;
    std::int32_t width = static_cast<std::int32_t>(columns.size());
    for (std::int32_t c = 0; c < width;) {
        if (!columns[c]) {
            ++c;
            continue;
        }
        std::int32_t start = c;
        while (c < width && columns[c]) ++c;
        runs.emplace_back(start, c);
    }
    return runs;
}

// The class table, column by column.
PixelClass ClassOf(std::int32_t c, const std::vector<bool>& row, const std::vector<bool>* above,
                   const std::vector<bool>* below) {
    std::int32_t width = static_cast<std::int32_t>(row.size());
    // Column 0 has no left neighbour and the last column no right one. Both count as differing, so
    // the ends of a row are edges even when the whole row has one colour.
    bool left = c > 0 && row[c - 1] == row[c];
    bool right = c < width - 1 && row[c + 1] == row[c];
    // A null pointer means the row is absent and agrees with any colour.
    bool agrees = (above == nullptr || (*above)[c] == row[c]) && (below == nullptr || (*below)[c] == row[c]);
    bool interior = left && right && agrees;
    if (row[c]) return interior ? PixelClass::RunInterior : PixelClass::RunEdge;
    return interior ? PixelClass::GapInterior : PixelClass::GapEdge;
}

TEST_F(PixelClassesTest, EveryColumnGetsTheClassOfTheClassTable) {
    // The fixed seed makes each run draw the same rows, so a trial number in a failure message can
    // be reproduced.
    std::mt19937 random(20240611);
    for (int trial = 0; trial < 3000; ++trial) {
        // The first 1000 trials use widths 1 to 8, where rows of one or two columns have no
        // interior at all. Later trials go up to 90.
        std::int32_t width = 1 + static_cast<std::int32_t>(random() % (trial < 1000 ? 8 : 90));
        std::vector<bool> row = RandomColumns(random, width);
        std::vector<bool> above = RandomColumns(random, width);
        std::vector<bool> below = RandomColumns(random, width);
        bool hasAbove = random() % 3 != 0;
        bool hasBelow = random() % 3 != 0;
        auto rowList = Runs(RunsOf(row));
        auto aboveList = Runs(RunsOf(above));
        auto belowList = Runs(RunsOf(below));

        std::vector<std::uint8_t> pixels(width);
        CPixelClasses classes(width);
        classes.ClassifyRow(View(rowList), hasAbove ? View(aboveList) : CRunListView{},
                            hasBelow ? View(belowList) : CRunListView{}, pixels.data());

        // The column carries on from one segment to the next, so a hole or an overlap shows at the
        // next segment's start, and a list that stops early shows in the comparison with the width
        // after the loop.
        std::int32_t column = 0;
        for (const Image::CSegment* s = classes.Segments(); s->first != nullptr; ++s) {
            ASSERT_EQ(s->first - pixels.data(), column) << "segments tile the row";
            ASSERT_GT(s->end, s->first) << "no empty segment without touching runs";
            for (; column < s->end - pixels.data(); ++column)
                ASSERT_EQ(s->pixelClass,
                          ClassOf(column, row, hasAbove ? &above : nullptr, hasBelow ? &below : nullptr))
                    << "trial " << trial << ", width " << width << ", column " << column;
        }
        ASSERT_EQ(column, width);
    }
}

// ---------------------------------------------------------------------------------------------------
// Hostile lists: an internal error or segments that stay in the row, never a fault (ASan + UBSan).

std::vector<std::int32_t> HostileList(std::mt19937& random, std::int32_t width) {
    std::vector<std::int32_t> list;
    std::int32_t count = static_cast<std::int32_t>(random() % 12);
    // One kind holds for the whole list, so each flaw also occurs by itself. The three lists of a
    // trial draw their kinds separately and mix them.
    int kind = static_cast<int>(random() % 6);
    if (kind == 5) count = 2000 + static_cast<std::int32_t>(random() % 3000); // far more than a row holds
    std::int32_t column = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        switch (kind) {
        case 0: // any bits at all
            list.push_back(static_cast<std::int32_t>(random()));
            break;
        case 1: { // columns around and beyond the row, in any order
            // Both columns lie between -5 and width + 4 and are drawn independently, so runs may
            // also be empty or reversed.
            std::int32_t a = static_cast<std::int32_t>(random() % (width + 10)) - 5;
            std::int32_t b = static_cast<std::int32_t>(random() % (width + 10)) - 5;
            list.push_back(Image::MakeRun(a, b));
            break;
        }
        case 2: { // touching runs
            // Nothing stops at the width: eleven runs of up to 3 columns can reach column 33, so
            // narrow rows are also overrun.
            std::int32_t length = 1 + static_cast<std::int32_t>(random() % 3);
            list.push_back(Image::MakeRun(column, column + length));
            column += length;
            break;
        }
        case 3: { // overlapping runs
            std::int32_t start = column + static_cast<std::int32_t>(random() % 3);
            list.push_back(Image::MakeRun(start, start + 3));
            // The next start is 1 to 3 columns after this one, so a run of 3 overlaps its
            // successor or just touches it.
            column = start + 1;
            break;
        }
        case 4: // extreme columns
            list.push_back(Image::MakeRun(random() % 2 ? 32767 : -32768, random() % 2 ? 32767 : -32768));
            break;
        default: // thousands of runs, in and out of the row
            // Starts count from 0 to width + 1 and then begin again, so the runs touch, two of
            // each round lie outside the row, and the order breaks at each restart.
            list.push_back(Image::MakeRun(i % (width + 2), i % (width + 2) + 1));
            break;
        }
    }
    if (random() % 4 != 0) list.push_back(Qto::kEndOfRuns); // sometimes no end mark at all
    return list;
}

TEST_F(PixelClassesTest, HostileListsGiveAnInternalErrorOrSegmentsInsideTheRow) {
    std::mt19937 random(77);
    int errors = 0;
    int results = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        std::int32_t width = 1 + static_cast<std::int32_t>(random() % 40);
        auto row = HostileList(random, width);
        auto above = HostileList(random, width);
        auto below = HostileList(random, width);
        bool hasAbove = random() % 2 != 0;
        bool hasBelow = random() % 2 != 0;
        std::vector<std::uint8_t> pixels(width);
        CPixelClasses classes(width);
        Raised raised = RaisedBy([&] {
            classes.ClassifyRow(View(row), hasAbove ? View(above) : CRunListView{},
                                hasBelow ? View(below) : CRunListView{}, pixels.data());
        });
        ASSERT_TRUE(raised == Raised::Nothing || raised == Raised::InternalError) << raised;
        // After an error the segments are not looked at; only a call that returned has to leave a
        // usable list.
        if (raised == Raised::InternalError) {
            ++errors;
            continue;
        }
        ++results;
        const std::uint8_t* position = pixels.data();
        std::int32_t count = 0;
        for (const Image::CSegment* s = classes.Segments(); s->first != nullptr; ++s, ++count) {
            ASSERT_EQ(s->first, position);
            ASSERT_LT(s->first, pixels.data() + width) << "first pixel inside the row";
            // Unlike for well-formed rows, an empty segment is allowed here, since touching runs
            // leave empty gaps.
            ASSERT_GE(s->end, s->first);
            ASSERT_LE(s->end, pixels.data() + width);
            position = s->end;
        }
        ASSERT_EQ(position, pixels.data() + width);
        // The count must stay below the capacity because the closing null segment needs an entry
        // too.
        ASSERT_LT(count, classes.SegmentCapacity());
    }
    // Both outcomes occur, so the hostile lists reach the checks as well as the walk.
    EXPECT_GT(errors, 100);
    EXPECT_GT(results, 100);
}

// Rows of a bilevel image are classified on bitmaps; any other list by the list operations.
TEST_F(PixelClassesTest, SeparatedRunListsAreThoseOfABilevelRow) {
    struct Case {
        const char* name;
        Intervals runs;
        bool separated;
    };
    const Case cases[] = {
        {"no runs", {}, true},
        {"runs at both ends", {{0, 1}, {7, 8}}, true},
        {"one column apart", {{1, 2}, {3, 4}}, true},
        {"touching", {{0, 2}, {2, 4}}, false},
        {"overlapping", {{0, 3}, {2, 5}}, false},
        {"out of order", {{4, 6}, {0, 2}}, false},
        {"beyond the width", {{5, 9}}, false},
        {"before column 0", {{-3, 2}}, false},
        {"reversed", {{6, 3}}, false},
        {"empty", {{3, 3}}, false},
    };
    for (const Case& c : cases) {
        auto list = Runs(c.runs);
        // With width 8, [7, 8) may end at the width but [5, 9) may not, and [1, 2) and [3, 4) pass
        // because column 2 lies between them.
        EXPECT_EQ(Image::IsSeparatedRunList(View(list), 8), c.separated) << c.name;
    }
    EXPECT_TRUE(Image::IsSeparatedRunList(CRunListView{}, 8)) << "an absent row";
    std::vector<std::int32_t> noEndMark = {Image::MakeRun(1, 3)};
    EXPECT_TRUE(Image::IsSeparatedRunList(View(noEndMark), 8)) << "ended by its limit";
}

// A row taken by stretches also gives each column the context of its segment (and so do the context
// bytes in busy words), and each segment's end from any of its columns.
void ExpectSameSegments(const CPixelClasses& got, const CPixelClasses& want, int trial) {
    if (got.ByStretches()) {
        // The reference segments tile the row from column 0, so the first one starts at the row's
        // first pixel.
        const std::uint8_t* rowStart = want.Segments()->first;
        for (const Image::CSegment* r = want.Segments(); r->first != nullptr; ++r) {
            for (const std::uint8_t* p = r->first; p < r->end; ++p) {
                const auto column = static_cast<std::int32_t>(p - rowStart);
                bool busy = false;
                // Called for the busy flag alone, which tells whether the context bytes can be
                // compared at this column.
                got.StretchEnd(column, busy);
                ASSERT_EQ(got.ContextAt(column), r->Context()) << "trial " << trial;
                if (busy) {
                    ASSERT_EQ(got.PixelContexts()[column], r->Context()) << "trial " << trial;
                }
                // The end is asked for at each column of the segment, not just its first, and must
                // come out the same.
                ASSERT_EQ(rowStart + got.SegmentEnd(column), r->end) << "trial " << trial;
            }
        }
    }
    const Image::CSegment* s = got.Segments();
    const Image::CSegment* r = want.Segments();
    for (;; ++s, ++r) {
        // The pointers are compared before the test for the end, so if one list is shorter, its
        // null pointer meets a real one and the test fails instead of walking on.
        ASSERT_EQ(s->first, r->first) << "trial " << trial;
        ASSERT_EQ(s->end, r->end) << "trial " << trial;
        if (r->first == nullptr) break;
        ASSERT_EQ(s->pixelClass, r->pixelClass) << "trial " << trial;
        ASSERT_EQ(s->routine, r->routine) << "trial " << trial;
    }
}

// Rows one after another, each classified with the bitmaps kept from the row before, against each
// row classified afresh by the list operations; widths around whole machine words.
TEST_F(PixelClassesTest, FollowingRowsGiveTheSegmentsOfTheListOperations) {
    std::mt19937 random(78);
    for (int trial = 0; trial < 300; ++trial) {
        // A third of the trials use 62 to 65 columns plus 0 to 4 times 32, which puts widths just
        // below, at and just above 64, 96, 128, 160 and 192.
        const std::int32_t width = trial % 3 == 0
                                       ? 62 + static_cast<std::int32_t>(random() % 5) * 32 + trial % 4
                                       : 1 + static_cast<std::int32_t>(random() % 300);
        std::vector<std::vector<std::int32_t>> lists;
        for (std::int32_t y = 0; y < 6; ++y) lists.push_back(Runs(RunsOf(RandomColumns(random, width))));
        std::vector<std::uint8_t> pixels(width);
        CPixelClasses following(width);
        CPixelClasses reference(width);
        const bool hasAbove = random() % 2 != 0;
        for (std::size_t y = 0; y + 1 < lists.size(); ++y) {
            // Row 0 may get the last list as its row above, which is unrelated to it. From row 1
            // on, the row above is the one classified just before, as the following-row call
            // needs.
            CRunListView above = y > 0 ? View(lists[y - 1]) : hasAbove ? View(lists.back()) : CRunListView{};
            if (y == 0)
                following.ClassifyRow(View(lists[0]), above, View(lists[1]), pixels.data());
            else
                following.ClassifyFollowingRow(View(lists[y]), above, View(lists[y + 1]), pixels.data());
            reference.ClassifyRowByListOperations(View(lists[y]), above, View(lists[y + 1]), pixels.data());
            ExpectSameSegments(following, reference, trial);
            // A fatal assertion inside the helper only leaves the helper, so the caller has to
            // stop by itself.
            if (HasFatalFailure()) return;
        }
        // The loop ends with list 4 as the row and list 5 below it, so a call with list 1 as the
        // row does not continue from there and must be refused.
        EXPECT_EQ(RaisedBy([&] {
                      following.ClassifyFollowingRow(View(lists[1]), View(lists[0]), View(lists[2]),
                                                     pixels.data());
                  }),
                  Raised::InternalError)
            << "rows that do not follow the last ones";
    }
}

TEST_F(PixelClassesTest, BitmapsGiveTheSegmentsOfTheListOperations) {
    std::mt19937 random(77);
    for (int trial = 0; trial < 2000; ++trial) {
        // Widths go up to 10, then 130, then 700, from rows within one machine word to rows of
        // many.
        std::int32_t width = 1 + static_cast<std::int32_t>(random() % (trial < 500    ? 10
                                                                       : trial < 1500 ? 130
                                                                                      : 700));
        auto rowList = Runs(RunsOf(RandomColumns(random, width)));
        auto aboveList = Runs(RunsOf(RandomColumns(random, width)));
        auto belowList = Runs(RunsOf(RandomColumns(random, width)));
        CRunListView above = random() % 3 != 0 ? View(aboveList) : CRunListView{};
        CRunListView below = random() % 3 != 0 ? View(belowList) : CRunListView{};
        std::vector<std::uint8_t> pixels(width);
        CPixelClasses swept(width);
        CPixelClasses reference(width);
        swept.ClassifyRow(View(rowList), above, below, pixels.data());
        reference.ClassifyRowByListOperations(View(rowList), above, below, pixels.data());
        ExpectSameSegments(swept, reference, trial);
        if (HasFatalFailure()) return;
    }
}

TEST_F(PixelClassesTest, ManyJunctionsInANarrowRowOverflowTheListsAsAnInternalError) {
    Intervals touching;
    // Eight one-column runs touch at seven junctions and are not merged. Width 8 gives lists of (8
    // + 3) / 2 = 5 entries, which hold neither the eight runs nor the seven empty gaps between
    // them.
    for (std::int32_t c = 0; c < 8; ++c) touching.emplace_back(c, c + 1);
    auto row = Runs(touching);
    std::vector<std::uint8_t> pixels(8);
    CPixelClasses classes(8);
    EXPECT_EQ(
        RaisedBy([&] { classes.ClassifyRow(View(row), CRunListView{}, CRunListView{}, pixels.data()); }),
        Raised::InternalError);
}

TEST_F(PixelClassesTest, RunsThatLeaveTheRowAreAnInternalError) {
    std::vector<std::uint8_t> pixels(8);
    CPixelClasses classes(8);
    // One run passes the right end, one starts before column 0 and one is reversed. None is a
    // separated list, so they go to the list operations, and the error has to come from there.
    for (const Intervals& runs : {Intervals{{5, 12}}, Intervals{{-3, 2}}, Intervals{{6, 3}}}) {
        auto row = Runs(runs);
        EXPECT_EQ(
            RaisedBy([&] { classes.ClassifyRow(View(row), CRunListView{}, CRunListView{}, pixels.data()); }),
            Raised::InternalError)
            << runs[0].first << "," << runs[0].second;
    }
}

} // namespace
