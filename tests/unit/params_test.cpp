// The parameters object: initial values, the attribute mask rule, the width check, the hand-over of
// the code-table buffer, reference-image counting, and what is stored unchecked.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "pellixlosslessparams.h"
#include "quarto/memory.h"
#include "quarto/pointerarray.h"
#include "referenceimage.h"
#include "testsupport.h"

using Image::CPellixLosslessParams;
using Image::IPellixLosslessParams;
using PellixTest::Raised;
using PellixTest::RaisedBy;

namespace {

class ParamsTest : public PellixTest::LeakCheckedTest {
protected:
    // Through the creation function and the interface, as the host reaches the object.
    void SetUp() override {
        // The base class is set up before the object is created and torn down after it is
        // released, so the object's whole life lies within the base fixture's.
        LeakCheckedTest::SetUp();
        m_object = Image::CreatePellixLosslessParams();
        // The pointer is borrowed: the reference count is still 1 after this call, so m_object
        // alone keeps the object alive and m_params must not outlive it.
        m_params = Qto::QueryInterface<IPellixLosslessParams>(m_object.Get());
        ASSERT_NE(m_params, nullptr);
    }
    void TearDown() override {
        m_params = nullptr;
        // A test may have cleared the pointer already, as the one for the last release does, so
        // this has to work on an empty pointer too.
        m_object.Clear();
        LeakCheckedTest::TearDown();
    }

    Qto::CPtr<Qto::IObject> m_object;
    // The module's own class, which alone tells how many bytes it holds for the block.
    const Image::CPellixLosslessParams& Own() const {
        // A cast to a reference throws std::bad_cast on a mismatch, so an object of another class
        // fails the test instead of yielding a null pointer.
        return dynamic_cast<const Image::CPellixLosslessParams&>(*m_params);
    }

    IPellixLosslessParams* m_params = nullptr;
};

// The count is set by hand after reserving, so it can be lower than the capacity, even 0 with a
// block present. It must not exceed the capacity, since only that many bytes are allocated and
// filled.
void FillArray(Qto::CByteArray& array, std::int32_t count, std::int32_t capacity) {
    array.Reserve(capacity);
    std::memset(array.buffer, 0x5A, static_cast<std::size_t>(capacity));
    array.count = count;
}

TEST_F(ParamsTest, NewObjectHoldsTheInitialValues) {
    EXPECT_EQ(m_object->GetReferenceCount(), 1) << "the creation function returns the first reference";
    EXPECT_EQ(m_params->GetAttributes(), 0u);
    EXPECT_EQ(m_params->GetWidth(), 0);
    EXPECT_EQ(m_params->GetStripStart(), 0);
    EXPECT_EQ(m_params->GetStripHeight(), 0);
    EXPECT_EQ(m_params->GetCodeTables(), nullptr);
    EXPECT_EQ(Own().GetCodeTablesCount(), 0);
    EXPECT_EQ(m_params->GetReferenceImage(), nullptr);
}

TEST_F(ParamsTest, SetAttributesClearsTheMaskThenSetsTheValue) {
    struct Case {
        std::uint32_t before, mask, value, after;
    };
    // The rule is after = (before & ~mask) | value. In the first row nothing is cleared and F0 | 3
    // gives F3; in the third, 7 loses bit 0 and becomes 6.
    const Case cases[] = {
        {0x0000'00F0u, 0u, 0x0000'0003u, 0x0000'00F3u}, // mask 0: sets the value's bits, clears none
        {0x1234'5678u, 0xFFFF'FFFFu, 0x0000'0001u, 0x0000'0001u}, // full mask: replaced by the value
        {0x0000'0007u, 1u, 0u, 0x0000'0006u},                     // clears bit 0 only
        {0x0000'0000u, 1u, 0x8000'0001u, 0x8000'0001u},           // value bits outside the mask are set too
    };
    for (const Case& c : cases) {
        // A full mask clears all the bits first, so each case starts from exactly its own value,
        // whatever the case before left behind.
        m_params->SetAttributes(0xFFFF'FFFFu, c.before);
        m_params->SetAttributes(c.mask, c.value);
        EXPECT_EQ(m_params->GetAttributes(), c.after)
            << std::hex << c.before << " " << c.mask << " " << c.value;
    }
}

TEST_F(ParamsTest, WidthBelowOneIsRefusedAndKeepsTheOldWidth) {
    struct Case {
        std::int32_t width;
        Raised raised;
        std::int32_t stored;
    };
    // The order matters, as the cases share one object: 200 is stored by the second, and the three
    // refused widths after it must leave that value standing.
    const Case cases[] = {{1, Raised::Nothing, 1},
                          {200, Raised::Nothing, 200},
                          {0, Raised::InternalError, 200},
                          {-1, Raised::InternalError, 200},
                          {INT32_MIN, Raised::InternalError, 200}};
    for (const Case& c : cases) {
        EXPECT_EQ(RaisedBy([&] { m_params->SetWidth(c.width); }), c.raised) << c.width;
        EXPECT_EQ(m_params->GetWidth(), c.stored) << c.width;
    }
}

TEST_F(ParamsTest, SetCodeTablesTakesTheBufferOver) {
    Qto::CByteArray array;
    FillArray(array, 168, 200);
    // Remembered before the call, because the array's own pointer is null afterwards.
    const std::uint8_t* block = array.buffer;
    // Taken once the block exists, so an unchanged count means that the call neither allocated nor
    // freed anything.
    const std::int64_t live = Qto::GetLiveBlockCount();
    m_params->SetCodeTables(array);
    EXPECT_EQ(array.count, 0);
    EXPECT_EQ(array.buffer, nullptr);
    EXPECT_EQ(array.capacity, 0);
    EXPECT_EQ(m_params->GetCodeTables(), block) << "no copy is made";
    EXPECT_EQ(Own().GetCodeTablesCount(), 168);
    EXPECT_EQ(Qto::GetLiveBlockCount(), live);

    // A second block replaces the first, which is freed.
    Qto::CByteArray next;
    FillArray(next, 300, 300);
    const std::uint8_t* nextBlock = next.buffer;
    // Filling the second array adds one live block and this call frees the first, so the total is
    // back at the earlier count.
    m_params->SetCodeTables(next);
    EXPECT_EQ(m_params->GetCodeTables(), nextBlock);
    EXPECT_EQ(Own().GetCodeTablesCount(), 300);
    EXPECT_EQ(Qto::GetLiveBlockCount(), live) << "the earlier block is freed";
}

TEST_F(ParamsTest, ArrayWithABufferButNoBytesIsTakenOverAsWell) {
    Qto::CByteArray array;
    // No bytes are in use, but a block of 64 is allocated, so an early return on a count of 0
    // would leave the block with the array.
    FillArray(array, 0, 64);
    const std::int64_t live = Qto::GetLiveBlockCount();
    m_params->SetCodeTables(array);
    EXPECT_EQ(array.buffer, nullptr);
    EXPECT_EQ(array.capacity, 0);
    // The getter answers null when there are no bytes, although the parameters hold the block. The
    // live count below is what shows that it still exists.
    EXPECT_EQ(m_params->GetCodeTables(), nullptr);
    EXPECT_EQ(Own().GetCodeTablesCount(), 0);
    EXPECT_EQ(Qto::GetLiveBlockCount(), live) << "the block now belongs to the parameters";
}

TEST_F(ParamsTest, SettingTheSameReferenceImageTwiceKeepsOneReference) {
    auto image = Host::CReferenceImage::FromPicture({"#.", ".#"});
    m_params->SetReferenceImage(image.Get());
    m_params->SetReferenceImage(image.Get());
    EXPECT_EQ(image->GetReferenceCount(), 2) << "the test's and the parameters'";
    EXPECT_EQ(m_params->GetReferenceImage(), image.Get());
    EXPECT_EQ(image->GetReferenceCount(), 2) << "the getter adds no reference";

    // Only the parameters keep it alive: setting it again must not delete it on the way.
    Qto::IReferenceImage* raw = image.Get();
    image.Clear();
    // The parameters hold the only reference now. Releasing the old image before adding a
    // reference to the new one would take the count to 0 and delete the very image being set.
    m_params->SetReferenceImage(raw);
    EXPECT_EQ(raw->GetReferenceCount(), 1);

    auto other = Host::CReferenceImage::FromPicture({"##"});
    m_params->SetReferenceImage(other.Get());
    EXPECT_EQ(other->GetReferenceCount(), 2);
    // Null is a valid value: it drops the image held so far and leaves none.
    m_params->SetReferenceImage(nullptr);
    EXPECT_EQ(other->GetReferenceCount(), 1);
    EXPECT_EQ(m_params->GetReferenceImage(), nullptr);
}

TEST_F(ParamsTest, StripValuesAreStoredUnchecked) {
    // The setters accept negative starts and heights and the extremes of the type, so code that
    // reads a strip from the parameters cannot assume that it lies within an image.
    const std::int32_t cases[][2] = {{-32, 64}, {-10, 20}, {60, -5}, {0, 0}, {INT32_MAX, INT32_MIN}};
    for (const auto& c : cases) {
        m_params->SetStripStart(c[0]);
        m_params->SetStripHeight(c[1]);
        EXPECT_EQ(m_params->GetStripStart(), c[0]);
        EXPECT_EQ(m_params->GetStripHeight(), c[1]);
    }
}

TEST_F(ParamsTest, LastReleaseReleasesTheImageAndFreesTheBlock) {
    auto image = Host::CReferenceImage::FromPicture({"#"});
    Qto::CByteArray array;
    FillArray(array, 10, 10);
    // At this point the parameters object, the code-table block and the image are all alive. The
    // hand-over leaves the count as it is, so the drop of 2 comes from the release alone.
    const std::int64_t live = Qto::GetLiveBlockCount();
    m_params->SetCodeTables(array);
    m_params->SetReferenceImage(image.Get());
    // Cleared first, because the object it points to is gone after the next line.
    m_params = nullptr;
    m_object.Clear();
    // The image survives with the test's own reference, so the parameters gave back exactly the
    // one they had taken.
    EXPECT_EQ(image->GetReferenceCount(), 1);
    EXPECT_EQ(Qto::GetLiveBlockCount(), live - 2) << "the code-table block and the object itself";
}

TEST_F(ParamsTest, FailedCreationRaisesTheMemoryException) {
    const std::int64_t live = Qto::GetLiveBlockCount();
    // The fixture's own object was created in SetUp, before the failure is armed, so the failure
    // meets the second creation. An unchanged live count shows that nothing half-built stays
    // behind.
    Qto::FailNthAllocation(1);
    EXPECT_EQ(RaisedBy([] { (void)Image::CreatePellixLosslessParams(); }), Raised::MemoryException);
    EXPECT_EQ(Qto::GetLiveBlockCount(), live);
}

} // namespace
