// The services object: reading code-table blocks from a host stream, and the factory's checks.
#include <gtest/gtest.h>

#include <cstring>

#include "memorystream.h"
#include "pellixlosslessparams.h"
#include "pellixlosslessservices.h"
#include "reportsink.h"
#include "testsupport.h"

namespace {

using PellixTest::Raised;
using PellixTest::RaisedBy;

// Feeds one services object small memory streams whose first four bytes hold a length, and checks
// what ReadCodeTables returns, stores and consumes. StreamWithLength builds those inputs, so a
// test can make the declared length agree or disagree with the bytes that follow. Two further
// tests cover the factory's argument checks and a read during which an allocation fails.
class ServicesTest : public PellixTest::LeakCheckedTest {
protected:
    Image::CPellixLosslessServices m_services;
};

// A stream holding a length word and then `rest` bytes.
Qto::CPtr<Host::CMemoryStream> StreamWithLength(std::int32_t length, std::size_t rest) {
    // The declared length counts its own four bytes, so a complete block of 300 needs a `rest` of
    // 296. The filler lets a test recognise the last byte read.
    std::vector<std::uint8_t> bytes(4 + rest, 0x5A);
    std::memcpy(bytes.data(), &length, 4);
    return Host::CMemoryStream::Create(bytes);
}

TEST_F(ServicesTest, ReadsBlocksOfTheAcceptedLengths) {
    for (std::int32_t length : {168, 300, 688}) {
        SCOPED_TRACE(length);
        Qto::CByteArray array;
        EXPECT_TRUE(m_services.ReadCodeTables(StreamWithLength(length, length - 4).Get(), array));
        ASSERT_EQ(array.count, length);
        std::int32_t stored = 0;
        std::memcpy(&stored, array.buffer, 4);
        EXPECT_EQ(stored, length) << "the block keeps its own length";
        EXPECT_EQ(array.buffer[length - 1], 0x5A);
    }
}

TEST_F(ServicesTest, RefusesLengthsOutsideTheRangeAfterFourBytes) {
    // 167 and 689 lie one step outside the accepted 168 to 688. The 800 bytes that follow exceed
    // every length here, so a refusal can't come from a short stream.
    for (std::int32_t length : {167, 689, 0, -1}) {
        SCOPED_TRACE(length);
        Qto::CPtr<Host::CMemoryStream> stream = StreamWithLength(length, 800);
        Qto::CByteArray array;
        EXPECT_FALSE(m_services.ReadCodeTables(stream.Get(), array));
        EXPECT_EQ(array.count, 0);
        EXPECT_EQ(stream->GetPosition(), 4) << "only the length was consumed";
    }
    Qto::CByteArray array;
    // Three bytes can't fill the four-byte length word.
    EXPECT_FALSE(m_services.ReadCodeTables(Host::CMemoryStream::Create({1, 2, 3}).Get(), array));
}

TEST_F(ServicesTest, AShortBlockKeepsItsLength) {
    Qto::CByteArray array;
    // Only 200 of the 296 bytes needed follow the length. The count is still 300 afterwards, so
    // success must be judged by the return value.
    EXPECT_FALSE(m_services.ReadCodeTables(StreamWithLength(300, 200).Get(), array));
    EXPECT_EQ(array.count, 300);
}

TEST_F(ServicesTest, ArrayGrowsByItsRuleAndReusesALargerBuffer) {
    struct Case {
        std::int32_t capacity, length, grown;
    };
    // The results fit the larger of the length and one and a half times the old capacity: 100
    // gives 150, so 200 wins; 300 gives 450, which beats 400. At 688 the buffer already suffices.
    for (const Case& c : {Case{0, 300, 300}, Case{100, 200, 200}, Case{300, 400, 450}, Case{688, 200, 688}}) {
        SCOPED_TRACE(c.capacity);
        Qto::CByteArray array;
        array.Reserve(c.capacity);
        const std::uint8_t* before = array.buffer;
        EXPECT_TRUE(m_services.ReadCodeTables(StreamWithLength(c.length, c.length - 4).Get(), array));
        EXPECT_EQ(array.capacity, c.grown);
        if (c.capacity >= c.length) {
            EXPECT_EQ(array.buffer, before) << "a large enough buffer is reused";
        }
    }
}

TEST_F(ServicesTest, FactoryChecksItsArgumentsBeforeAllocating) {
    Qto::CPtr<Qto::IObject> object = Image::CreatePellixLosslessParams();
    auto* params = Qto::QueryInterface<Image::IPellixLosslessParams>(object.Get());
    Qto::CPtr<Host::CReportSink> sink = Host::CReportSink::Create();
    // Counted after the parameters and sink exist, so a difference can come only from the
    // CreateDecoder calls.
    const std::int64_t live = Qto::GetLiveBlockCount();
    EXPECT_EQ(RaisedBy([&] { m_services.CreateDecoder(nullptr, sink.Get()); }), Raised::InternalError);
    EXPECT_EQ(RaisedBy([&] { m_services.CreateDecoder(params, nullptr); }), Raised::InternalError);
    EXPECT_EQ(Qto::GetLiveBlockCount(), live) << "no decoder was made";
    EXPECT_EQ(RaisedBy([&] { m_services.CreateEncoder(nullptr); }), Raised::InternalError);
    EXPECT_EQ(RaisedBy([&] { m_services.CreateEncoder(params); }), Raised::InternalError)
        << "no encoder here";
}

TEST_F(ServicesTest, ReadingFailsCleanlyWithoutMemory) {
    // Fails the first allocation of the read, then the second, and so on, until a read finishes
    // without raising.
    for (std::int64_t k = 1;; ++k) {
        Qto::CByteArray array;
        Qto::CPtr<Host::CMemoryStream> stream = StreamWithLength(300, 296);
        // Armed after the stream is built, so that the stream's own allocations aren't the ones
        // that fail.
        Qto::FailNthAllocation(k);
        Raised raised = RaisedBy([&] { m_services.ReadCodeTables(stream.Get(), array); });
        Qto::FailNthAllocation(0);
        if (raised == Raised::Nothing) break;
        EXPECT_EQ(raised, Raised::MemoryException);
        // Bounds a loop that would otherwise run forever if every read kept raising.
        ASSERT_LT(k, 10);
    }
}

} // namespace
