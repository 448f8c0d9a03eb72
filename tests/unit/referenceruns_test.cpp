// Collecting the reference runs: which rows, the lists copied unchanged with their end marks, range
// checks before the host is asked, a missing row reader, growth, and the host's lists and
// references all given back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "quarto/hostobjects.h"
#include "quarto/memory.h"
#include "referenceimage.h"
#include "referenceruns.h"
#include "testsupport.h"

using Host::CReferenceImage;
using Host::MakeRun;
using Image::CollectReferenceRuns;
using Image::CReferenceRuns;
using PellixTest::Raised;
using PellixTest::RaisedBy;

namespace {

// Row r holds r % 4 runs of width 2, four columns apart, shifted by r % 3.
std::vector<std::vector<std::int32_t>> VaryingLists(std::int32_t height) {
    // Neighbouring rows differ in their number of runs, so a list taken from the wrong neighbour
    // shows. Row 7, for example, has 7 % 4 = 3 runs shifted by 7 % 3 = 1: [1, 3), [5, 7) and [9,
    // 11). Rows divisible by 4 are empty.
    std::vector<std::vector<std::int32_t>> lists(static_cast<std::size_t>(height));
    for (std::int32_t r = 0; r < height; ++r)
        for (std::int32_t k = 0; k < r % 4; ++k)
            lists[r].push_back(MakeRun(r % 3 + 4 * k, r % 3 + 4 * k + 2));
    return lists;
}

// The lists as collected for rows first .. last: each followed by the end mark.
void ExpectListsOfRows(const CReferenceRuns& runs, const std::vector<std::vector<std::int32_t>>& lists,
                       std::int32_t first, std::int32_t last) {
    std::vector<std::int32_t> expectedRuns, expectedStarts;
    for (std::int32_t r = first; r <= last; ++r) {
        // The start is noted before the row's entries go in and counts from the first collected
        // row, not from row 0 of the image. For rows 0 to 2 of VaryingLists, with 0, 1 and 2 runs,
        // the starts are 0, 1 and 3.
        expectedStarts.push_back(static_cast<std::int32_t>(expectedRuns.size()));
        expectedRuns.insert(expectedRuns.end(), lists[r].begin(), lists[r].end());
        expectedRuns.push_back(Qto::kEndOfRuns);
    }
    EXPECT_EQ(std::vector<std::int32_t>(runs.runs.Data(), runs.runs.Data() + runs.runs.Count()),
              expectedRuns);
    EXPECT_EQ(
        std::vector<std::int32_t>(runs.rowStarts.Data(), runs.rowStarts.Data() + runs.rowStarts.Count()),
        expectedStarts);
}

// Both ends are included, unlike the strips, whose end row is exclusive.
std::vector<std::int32_t> RowsFromTo(std::int32_t first, std::int32_t last) {
    std::vector<std::int32_t> rows;
    for (std::int32_t r = first; r <= last; ++r) rows.push_back(r);
    return rows;
}

class ReferenceRunsTest : public PellixTest::LeakCheckedTest {};

TEST_F(ReferenceRunsTest, CollectsTheStripAndTheRowBelowIt) {
    struct Case {
        // The strip is rows start to end - 1, while `last` is the last row that must be requested,
        // itself included.
        std::int32_t start, end, last;
    };
    // Rows 0..31 of 100 also need row 32; a strip reaching the last row has no row below it.
    const Case cases[] = {{0, 32, 32}, {96, 100, 99}, {64, 96, 96}, {99, 100, 99}, {0, 100, 99}, {5, 6, 6}};
    const auto lists = VaryingLists(100);
    for (const Case& c : cases) {
        // Each case gets its own image because the request log and the call counts checked below
        // build up in its row source.
        auto image = CReferenceImage::FromRunLists(40, 100, lists);
        CReferenceRuns runs;
        CollectReferenceRuns(*image, 100, c.start, c.end, runs);
        ExpectListsOfRows(runs, lists, c.start, c.last);
        // Comparing the whole log proves that each row is asked for once, in ascending order, with
        // no row beyond `last`.
        EXPECT_EQ(image->Rows().RequestedRows(), RowsFromTo(c.start, c.last)) << c.start << ".." << c.end;
        // One release for each row fetched: strip 0..32 reads rows 0 to 32 and so gives back 33
        // lists.
        EXPECT_EQ(image->Rows().GetReleaseRowRunsCallCount(), c.last - c.start + 1);
        EXPECT_EQ(image->Rows().GetOutstandingListCount(), 0);
        EXPECT_EQ(image->Rows().GetMisuseCount(), 0);
    }
}

TEST_F(ReferenceRunsTest, EmptyRowIsTheEndMarkAlone) {
    auto image = CReferenceImage::FromPicture({"##..#", ".....", "#####"});
    CReferenceRuns runs;
    CollectReferenceRuns(*image, 3, 0, 3, runs);
    const std::vector<std::int32_t> expected{MakeRun(0, 2),   MakeRun(4, 5), Qto::kEndOfRuns,
                                             Qto::kEndOfRuns, MakeRun(0, 5), Qto::kEndOfRuns};
    EXPECT_EQ(std::vector<std::int32_t>(runs.runs.Data(), runs.runs.Data() + runs.runs.Count()), expected);
    ASSERT_EQ(runs.rowStarts.Count(), 3);
    // Row 0 takes entries 0 to 2, two runs and the end mark, so the empty row's mark stands at 3.
    EXPECT_EQ(runs.rowStarts[1], 3);
    EXPECT_EQ(runs.rowStarts[2], 4) << "the next list begins right after the lone end mark";
}

TEST_F(ReferenceRunsTest, EntriesAreCopiedUnchangedUpToTheEndMark) {
    // Touching, overlapping, unordered, outside the row, and values that only resemble the end mark.
    const std::vector<std::vector<std::int32_t>> lists{
        {MakeRun(0, 3), MakeRun(3, 5), MakeRun(2, 9), MakeRun(1, 2)},
        {MakeRun(-4, 70), MakeRun(30000, -2), -32768, static_cast<std::int32_t>(0xFFFF7FFEu), 0},
    };
    auto image = CReferenceImage::FromRunLists(10, 2, lists);
    CReferenceRuns runs;
    // The image is only 10 wide, yet the run ending at 70 must come through: the collector does
    // not judge runs, and only an entry equal to the end mark ends a list.
    CollectReferenceRuns(*image, 2, 0, 2, runs);
    ExpectListsOfRows(runs, lists, 0, 1);
}

TEST_F(ReferenceRunsTest, StripOutsideTheImageFailsBeforeTheHostIsAsked) {
    struct Case {
        std::int32_t start, end;
    };
    // Negative starts, empty and reversed strips, ends beyond row 100, and a start just past the
    // last row.
    const Case cases[] = {{-1, 10}, {-32, 32}, {10, 10}, {20, 10}, {0, 101}, {96, 128}, {100, 101}};
    for (const Case& c : cases) {
        auto image = CReferenceImage::FromRunLists(40, 100, VaryingLists(100));
        CReferenceRuns runs;
        // One entry is put in each array beforehand, so that a reset of the counts ahead of the
        // range check would be noticed.
        runs.runs.Append(7);
        runs.rowStarts.Append(0);
        EXPECT_EQ(RaisedBy([&] { CollectReferenceRuns(*image, 100, c.start, c.end, runs); }),
                  Raised::InternalError)
            << c.start << ".." << c.end;
        EXPECT_EQ(image->GetCallCount(), 0) << c.start << ".." << c.end;
        EXPECT_EQ(runs.runs.Count(), 1) << "nothing changed";
    }
}

TEST_F(ReferenceRunsTest, RowSourceWithoutReaderIsAnInternalError) {
    auto image = CReferenceImage::FromRunLists(40, 100, VaryingLists(100));
    image->SetRowSourceWithoutReader(true);
    CReferenceRuns runs;
    EXPECT_EQ(RaisedBy([&] { CollectReferenceRuns(*image, 100, 0, 32, runs); }), Raised::InternalError);
    // The row source is asked for once and the failure comes before any row is read.
    EXPECT_EQ(image->GetRowSourceCallCount(), 1);
    EXPECT_EQ(image->Rows().GetRowRunsCallCount(), 0);
    // Only the test's own reference is left, so the error path holds on to nothing of the image.
    EXPECT_EQ(image->GetReferenceCount(), 1);
}

TEST_F(ReferenceRunsTest, ReaderIsHeldWhileCollectingAndReleasedAfter) {
    auto image = CReferenceImage::FromRunLists(40, 100, VaryingLists(100));
    // The counts are taken before collecting, so the checks at the end compare with the state the
    // test itself set up.
    const std::int32_t imageCount = image->GetReferenceCount();
    const std::int32_t rowsCount = image->Rows().GetReferenceCount();
    CReferenceRuns runs;
    CollectReferenceRuns(*image, 100, 32, 64, runs);
    EXPECT_EQ(image->Rows().GetReferenceCountAtLastGet(), rowsCount + 1)
        << "one reference, the reader's: the row source's own reference was dropped at once";
    EXPECT_EQ(image->Rows().GetReferenceCount(), rowsCount);
    EXPECT_EQ(image->GetReferenceCount(), imageCount);
}

TEST_F(ReferenceRunsTest, ArraysGrowByHalfWithAFloorOf8AndKeepTheirStorage) {
    struct Case {
        // Each growth adds half the capacity but at least 8, so 24 becomes 36 and 54 becomes 81.
        // The cases sit on both sides of a step: 8 entries still fit in 8, while the ninth brings
        // 16.
        std::int32_t entries, capacity; // entries in one row's list, end mark included
    };
    // Capacities go 0, 8, 16, 24, 36, 54, 81.
    const Case cases[] = {{1, 8}, {8, 8}, {9, 16}, {17, 24}, {25, 36}, {37, 54}, {55, 81}, {81, 81}};
    for (const Case& c : cases) {
        std::vector<std::vector<std::int32_t>> lists(1);
        // One run fewer than `entries`, because the collector adds the end mark as the last entry.
        for (std::int32_t k = 0; k < c.entries - 1; ++k) lists[0].push_back(MakeRun(k, k + 1));
        auto image = CReferenceImage::FromRunLists(100, 1, lists);
        CReferenceRuns runs;
        CollectReferenceRuns(*image, 1, 0, 1, runs);
        EXPECT_EQ(runs.runs.Capacity(), c.capacity) << c.entries;
        // A single row start needs only the first growth, whatever the length of the row's list.
        EXPECT_EQ(runs.rowStarts.Capacity(), 8);

        // Collecting again resets the counts and reuses the storage.
        const std::int32_t* storage = runs.runs.Data();
        const std::int64_t allocations = Qto::GetAllocationCount();
        CollectReferenceRuns(*image, 1, 0, 1, runs);
        EXPECT_EQ(Qto::GetAllocationCount(), allocations) << c.entries;
        EXPECT_EQ(runs.runs.Data(), storage);
        // The count equals one collection's entries, so the second call replaced the first result
        // instead of appending to it.
        EXPECT_EQ(runs.runs.Count(), c.entries);
        EXPECT_EQ(runs.rowStarts.Count(), 1);
    }
}

TEST_F(ReferenceRunsTest, FailedAllocationGivesEveryListBack) {
    const auto lists = VaryingLists(100);
    // Rows 0 to 64 give 161 entries and 65 starts. The runs alone must grow through 8, 16, 24, 36,
    // 54 and 81, so at least six allocations take place and each of these failures is reached.
    for (std::int64_t failing = 1; failing <= 6; ++failing) {
        auto image = CReferenceImage::FromRunLists(40, 100, lists);
        const std::int32_t rowsCount = image->Rows().GetReferenceCount();
        CReferenceRuns runs;
        // Set after the image and its lists are built, so that the count begins with the
        // collector's own allocations.
        Qto::FailNthAllocation(failing);
        EXPECT_EQ(RaisedBy([&] { CollectReferenceRuns(*image, 100, 0, 64, runs); }), Raised::MemoryException)
            << failing;
        Qto::FailNthAllocation(0);
        // An append can fail while a list is still borrowed from the host, and that list has to be
        // given back even as the exception leaves the collector.
        EXPECT_EQ(image->Rows().GetOutstandingListCount(), 0) << failing;
        EXPECT_EQ(image->Rows().GetReferenceCount(), rowsCount) << failing;
    }
}

} // namespace
