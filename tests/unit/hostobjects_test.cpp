// The host objects the tests hand to the module: they must behave as the host contract says, or the
// module's tests would prove nothing. Runs from pixels, short reads, throwing sinks, broken-host
// options and the call counters.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bytebuffer.h"
#include "memorystream.h"
#include "quarto/hostobjects.h"
#include "referenceimage.h"
#include "reportsink.h"
#include "testsupport.h"

using Host::MakeRun;
using PellixTest::Raised;
using PellixTest::RaisedBy;

namespace {

class HostObjectsTest : public PellixTest::LeakCheckedTest {};

// Copies a run list up to and including its end mark, so an empty row gives a list of one element.
// The list must hold an end mark, since nothing else stops the loop.
std::vector<std::int32_t> ListOf(const std::int32_t* entries) {
    std::vector<std::int32_t> list;
    // The body runs before the test, which puts the end mark itself into the copy; the pointer
    // moves on only after the comparison has read the entry just copied.
    do list.push_back(*entries);
    while (*entries++ != Qto::kEndOfRuns);
    return list;
}

TEST_F(HostObjectsTest, ByteBufferHoldsItsBytesInFrameworkMemory) {
    // Counts are compared with this starting value, so blocks that were live before the test don't
    // matter.
    const std::int64_t live = Qto::GetLiveBlockCount();
    {
        auto buffer = Host::CByteBuffer::Create({1, 2, 3}, 8);
        EXPECT_EQ(Qto::GetLiveBlockCount(), live + 2) << "the object and its bytes";
        EXPECT_EQ(buffer->GetReferenceCount(), 1);
        EXPECT_EQ(buffer->GetCapacity(), 8);
        EXPECT_EQ(buffer->GetLength(), 3);
        // Index 3 lies beyond the length of 3 but within the capacity of 8; the byte counts as
        // content only once SetLength(4) takes it in.
        buffer->GetBuffer()[3] = 4;
        buffer->SetLength(4);
        EXPECT_EQ(buffer->Bytes(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
        // One more than the capacity is refused, yet the refused call is still counted and its
        // value kept, as the next two checks expect.
        EXPECT_EQ(RaisedBy([&] { buffer->SetLength(9); }), Raised::InternalError);
        EXPECT_EQ(buffer->GetSetLengthCallCount(), 2);
        EXPECT_EQ(buffer->GetLastSetLength(), 9);
    }
    EXPECT_EQ(Qto::GetLiveBlockCount(), live);
}

TEST_F(HostObjectsTest, MemoryStreamReadsUpToCountAndItsLimit) {
    // Seven bytes are read as 3, then 2 under the limit, then the last 2, then 0 at the end. The
    // position stops at 7, and the call that returned nothing counts as the fourth.
    auto stream = Host::CMemoryStream::Create({10, 11, 12, 13, 14, 15, 16});
    std::uint8_t out[8] = {};
    EXPECT_EQ(stream->Read(out, 3), 3);
    EXPECT_EQ(out[2], 12);
    stream->SetMaxBytesPerRead(2);
    EXPECT_EQ(stream->Read(out, 4), 2);
    EXPECT_EQ(out[0], 13);
    // Zero lifts the limit: the next read gets both remaining bytes in one call.
    stream->SetMaxBytesPerRead(0);
    EXPECT_EQ(stream->Read(out, 8), 2) << "only what is left";
    EXPECT_EQ(stream->Read(out, 8), 0);
    EXPECT_EQ(stream->GetPosition(), 7);
    EXPECT_EQ(stream->GetReadCallCount(), 4);
}

TEST_F(HostObjectsTest, ReportSinkRecordsAndOptionallyThrows) {
    auto sink = Host::CReportSink::Create();
    sink->Report(Qto::CUnicodeString(L"first"));
    sink->SetThrowOnReport(true);
    try {
        sink->Report(Qto::CUnicodeString(L"second"));
        ADD_FAILURE() << "a throwing sink must raise";
    } catch (Host::CSinkException* e) {
        // The exception is thrown as a pointer, so the handler has to dispose of it.
        e->Delete();
    }
    // The second text is there too: the sink records a report before it throws.
    EXPECT_EQ(sink->Texts(), (std::vector<std::wstring>{L"first", L"second"}));
}

TEST_F(HostObjectsTest, RunsAreMaximalBlackStretches) {
    // Each row is drawn with '#' for black. Runs are half-open, so "#.##..#" gives 0 to 1, 2 to 4
    // and 6 to 7, and touching pixels never split into two runs.
    struct Case {
        std::string row;
        std::vector<std::int32_t> runs;
    };
    const Case cases[] = {
        {"......", {}},
        {"######", {MakeRun(0, 6)}},
        {"#.##..#", {MakeRun(0, 1), MakeRun(2, 4), MakeRun(6, 7)}},
        {"..#...", {MakeRun(2, 3)}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> pixels;
        for (char ch : c.row) pixels.push_back(ch == '#' ? 1 : 0);
        EXPECT_EQ(Host::RunsOfPixels(pixels.data(), static_cast<std::int32_t>(pixels.size())), c.runs)
            << c.row;
    }
    // The start is in the low 16 bits and the end in the high 16.
    EXPECT_EQ(MakeRun(3, 200), 3 | (200 << 16));
    EXPECT_EQ(MakeRun(32767, -1), Qto::kEndOfRuns) << "the end mark's halves";
}

// Packed rows are read 64 pixels a step: runs that start, end or cross a word's edge, rows ending
// inside a word whose padding bits are set, and long varied rows must give the runs of the pixels.
TEST_F(HostObjectsTest, RunsOfPackedRowsAreThoseOfTheirPixels) {
    std::vector<std::vector<std::uint8_t>> rows;
    auto pattern = [](std::int32_t width, auto black) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width));
        for (std::int32_t x = 0; x < width; ++x) pixels[static_cast<std::size_t>(x)] = black(x) ? 1 : 0;
        return pixels;
    };
    for (std::int32_t width : {1, 7, 8, 63, 64, 65, 127, 128, 129, 200}) {
        rows.push_back(pattern(width, [](std::int32_t) { return false; }));
        rows.push_back(pattern(width, [](std::int32_t) { return true; }));
        rows.push_back(pattern(width, [](std::int32_t x) { return x % 2 == 0; }));
        // Widths up to 60 leave this row white, 63 to 65 cut the run off at the row's end, and 127
        // and more hold all of 60 to 70.
        rows.push_back(pattern(width, [](std::int32_t x) { return x >= 60 && x < 70; })); // across an edge
        // The last pixel of one word and the first of the next must come out as a single run, 63
        // to 65.
        rows.push_back(pattern(width, [](std::int32_t x) { return x == 63 || x == 64; }));
        rows.push_back(pattern(width, [width](std::int32_t x) { return x == width - 1; }));
        std::uint32_t state = 12345u + static_cast<std::uint32_t>(width);
        // The state is captured by reference and advances once per pixel, so the row depends on
        // pattern asking for x in order. The top four bits are below 6 for about 6 pixels in 16.
        rows.push_back(pattern(width, [&state](std::int32_t) {
            state = state * 1103515245u + 12345u;
            return (state >> 28) < 6;
        }));
    }
    for (const std::vector<std::uint8_t>& pixels : rows) {
        const auto width = static_cast<std::int32_t>(pixels.size());
        // The bits after the last pixel set, which the runs must not see.
        std::vector<std::uint8_t> bits((pixels.size() + 7) / 8, 0);
        for (std::size_t x = 0; x < bits.size() * 8; ++x)
            if (x >= pixels.size() || pixels[x] != 0) bits[x / 8] |= std::uint8_t(0x80u >> (x % 8));
        std::vector<std::int32_t> runs{MakeRun(1, 2)}; // appended after what is there
        Host::AppendRunsOfPackedRow(bits.data(), width, runs);
        std::vector<std::int32_t> expected{MakeRun(1, 2)};
        // The pixel-by-pixel function serves as the reference here; its own results are checked
        // against written-out runs in the test above.
        for (std::int32_t run : Host::RunsOfPixels(pixels.data(), width)) expected.push_back(run);
        std::string row;
        for (std::uint8_t p : pixels) row += p != 0 ? '#' : '.';
        EXPECT_EQ(runs, expected) << row;
    }
}

TEST_F(HostObjectsTest, PackedRowsReadMostSignificantBitFirst) {
    // Width 10: row 0 = 1100000001, row 1 = 0000000000.
    const std::uint8_t bits[] = {0xC0, 0x40, 0x00, 0x00};
    // Each row takes 2 bytes. Pixel 9 is the second bit of its row's second byte, hence 0x40.
    auto image = Host::CReferenceImage::FromPackedRows(10, 2, bits, 2);
    Qto::CPtr<Qto::IObject> source = image->GetRowSource();
    auto* reader = Qto::QueryInterface<Qto::IRLEImageReader>(source.Get());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(ListOf(reader->GetRowRuns(0)),
              (std::vector<std::int32_t>{MakeRun(0, 2), MakeRun(9, 10), Qto::kEndOfRuns}));
    EXPECT_EQ(ListOf(reader->GetRowRuns(1)), (std::vector<std::int32_t>{Qto::kEndOfRuns}));
    // Both lists are out at the same time, and they may go back in any order.
    EXPECT_EQ(image->Rows().GetOutstandingListCount(), 2);
    reader->ReleaseRowRuns(1);
    reader->ReleaseRowRuns(0);
    // Row 0 has already been given back, so this release must count as misuse and leave the
    // outstanding count at 0 rather than take it below.
    reader->ReleaseRowRuns(0);
    EXPECT_EQ(image->Rows().GetOutstandingListCount(), 0);
    EXPECT_EQ(image->Rows().GetMisuseCount(), 1) << "a release without a list out";
    // With two rows, index 2 is the first one out of range.
    EXPECT_EQ(RaisedBy([&] { reader->GetRowRuns(2); }), Raised::InternalError);
}

TEST_F(HostObjectsTest, ReferenceImageOptionsBreakTheContractOnRequest) {
    auto image = Host::CReferenceImage::FromPicture({"#..", ".#.", "..#", "###"});
    {
        // The inner scope drops this reference before the image's own count is checked at the end.
        Qto::CPtr<Qto::IImageSize> size = image->GetSize();
        EXPECT_EQ(size->GetWidth(), 3);
        EXPECT_EQ(size->GetHeight(), 4);
        EXPECT_EQ(size->GetReferenceCount(), 2) << "the image's and this one";
    }
    EXPECT_EQ(image->GetPlaneCount(), 0);
    image->SetPlaneCount(1);
    EXPECT_EQ(image->GetPlaneCount(), 1);
    // Only the size the image reports changes; the picture is still 3 pixels wide.
    image->SetReportedSize(5, 4);
    EXPECT_EQ(image->GetSize()->GetWidth(), 5);
    image->SetRowSourceWithoutReader(true);
    {
        Qto::CPtr<Qto::IObject> source = image->GetRowSource();
        EXPECT_NE(source.Get(), nullptr);
        // The source is a real object that lacks the reader interface, which is a different
        // failure from a null source.
        EXPECT_EQ(Qto::QueryInterface<Qto::IRLEImageReader>(source.Get()), nullptr);
    }
    EXPECT_EQ(image->GetSizeCallCount(), 2);
    EXPECT_EQ(image->GetPlaneCountCallCount(), 2);
    EXPECT_EQ(image->GetRowSourceCallCount(), 1);
    // Two size calls, two plane count calls and one row source call; the setters don't count.
    EXPECT_EQ(image->GetCallCount(), 5);
    EXPECT_EQ(image->GetReferenceCount(), 1);
}

} // namespace
