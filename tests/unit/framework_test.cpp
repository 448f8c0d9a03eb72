// The framework stand-in: reference counting, CPtr ordering, strings, messages, internal errors inside
// and outside static parts, the allocation-failure switch and the registries.
#include <gtest/gtest.h>

#include "quarto/errors.h"
#include "quarto/memory.h"
#include "quarto/message.h"
#include "quarto/object.h"
#include "quarto/pointerarray.h"
#include "quarto/registry.h"
#include "testsupport.h"

using PellixTest::Raised;
using PellixTest::RaisedBy;

namespace {

// Records its destruction, so tests see exactly when the last reference went.
class CTracked : public virtual Qto::IObject {
public:
    // The counter must outlive the object, because the destructor writes to it. A null counter is
    // acceptable only for an object that never comes to exist, as in NthAllocationFails.
    explicit CTracked(int* destroyed) : m_destroyed(destroyed) {}
    ~CTracked() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

class FrameworkTest : public PellixTest::LeakCheckedTest {};

TEST_F(FrameworkTest, CountStartsAtZeroAndLastReleaseDeletes) {
    int destroyed = 0;
    auto* object = new CTracked(&destroyed);
    EXPECT_EQ(object->GetReferenceCount(), 0);
    {
        // A raw new object has count 0, so the first CPtr brings it to 1 and the copy to 2. Clear
        // takes it back to 1 and the object lives on. The end of the scope drops the last
        // reference, and the count of 0 deletes it.
        Qto::CPtr<CTracked> first(object);
        Qto::CPtr<CTracked> second = first;
        EXPECT_EQ(object->GetReferenceCount(), 2);
        first.Clear();
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST_F(FrameworkTest, AssigningTheHeldObjectKeepsItAlive) {
    // The new reference is taken before the old one goes: self-assignment must not delete.
    int destroyed = 0;
    Qto::CPtr<CTracked> pointer(new CTracked(&destroyed));
    CTracked* raw = pointer.Get();
    // Two routes to the same case: first the raw pointer, then the CPtr itself. Each has to add
    // and release exactly one reference, so the count is 1 again afterwards; 2 would be a leak,
    // and a destroyed object would mean that the release came first.
    pointer = raw;
    pointer = pointer;
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(raw->GetReferenceCount(), 1);
    pointer = nullptr;
    EXPECT_EQ(destroyed, 1);
}

TEST_F(FrameworkTest, DereferencingAnEmptyPointerIsAnInternalError) {
    Qto::CPtr<CTracked> empty;
    EXPECT_EQ(RaisedBy([&] { (void)*empty; }), Raised::InternalError);
}

TEST_F(FrameworkTest, DefaultFirstOperationIsAnInternalError) {
    int destroyed = 0;
    Qto::CPtr<CTracked> object(new CTracked(&destroyed));
    // CTracked does not override Invoke, so this call reaches the default of the base class.
    EXPECT_EQ(RaisedBy([&] { object->Invoke(nullptr); }), Raised::InternalError);
}

TEST_F(FrameworkTest, InternalErrorIsRecordedInsideAStaticPartAndRaisedOutside) {
    EXPECT_EQ(RaisedBy([] { Qto::InternalError(); }), Raised::InternalError);

    Qto::BeginStaticPart();
    EXPECT_FALSE(Qto::HasStaticPartError());
    // Inside a static part InternalError sets a flag and returns, so RaisedBy sees nothing. The
    // flag has to be read before EndStaticPart, since the next BeginStaticPart starts with it
    // cleared.
    EXPECT_EQ(RaisedBy([] { Qto::InternalError(); }), Raised::Nothing);
    EXPECT_TRUE(Qto::HasStaticPartError());
    // Code that cannot go on past the error still leaves by the exception.
    EXPECT_EQ(RaisedBy([] { Qto::FailInternalError(); }), Raised::InternalError);
    Qto::EndStaticPart();

    Qto::BeginStaticPart();
    EXPECT_FALSE(Qto::HasStaticPartError()) << "a new static part starts without errors";
    Qto::EndStaticPart();
}

TEST_F(FrameworkTest, InternalErrorNamesTheSourcePlace) {
    try {
        Qto::FailInternalError();
    } catch (Qto::CInternalErrorException* e) {
        // The exception is thrown as a pointer, so the handler owns it: everything needed from it
        // is read first, and Delete comes last.
        std::wstring file = e->GetFile().GetText();
        EXPECT_NE(file.find(L"framework_test.cpp"), std::wstring::npos);
        EXPECT_GT(e->GetLine(), 0);
        e->Delete();
    }
}

TEST_F(FrameworkTest, CheckFailureCarriesTheMessageText) {
    Qto::CMessage message(L"ERR_IMAGE_PELIXLOSSLESSCODEC_ERROR");
    std::wstring text;
    EXPECT_EQ(RaisedBy([&] { Qto::GenerateCheck(Qto::CError(message), L"", L"", L""); }, &text),
              Raised::CheckFailure);
    // The expected text is taken from the message itself, so the test holds whatever wording the
    // catalogue has.
    EXPECT_EQ(text, message.UnicodeStr().GetText());
}

TEST_F(FrameworkTest, MessageCatalogue) {
    for (const wchar_t* id :
         {L"MSG_IMAGE_PELIXLOSSLESSCODEC_INVALID_FILE", L"MSG_IMAGE_PELIXLOSSLESSCODEC_INVALID_STRIPSIZE",
          L"ERR_IMAGE_PELIXLOSSLESSCODEC_ERROR"}) {
        Qto::CUnicodeString text = Qto::CMessage(id).UnicodeStr();
        // An id without an entry comes back as its own text, as the last check shows with
        // MSG_UNKNOWN. A result that differs from the id therefore proves that the entry exists.
        EXPECT_FALSE(text == id) << "catalogue has a text of its own";
        EXPECT_GT(text.GetLength(), 10);
    }
    EXPECT_TRUE(Qto::CMessage(L"MSG_UNKNOWN").UnicodeStr() == L"MSG_UNKNOWN");
}

TEST_F(FrameworkTest, StringsShareOneCountedBody) {
    Qto::CUnicodeString a(L"Image.PellixLosslessParams");
    // The baseline is taken once `a` exists, so its body is already counted. Copy construction and
    // assignment must then both leave the number unchanged.
    std::int64_t live = Qto::GetLiveBlockCount();
    Qto::CUnicodeString b = a;
    Qto::CUnicodeString c;
    c = b;
    EXPECT_EQ(Qto::GetLiveBlockCount(), live) << "copies share the body";
    EXPECT_EQ(a.GetText(), c.GetText());
    EXPECT_TRUE(Qto::CUnicodeString().IsEmpty());
    EXPECT_TRUE(Qto::CUnicodeString() == L"");
}

TEST_F(FrameworkTest, NthAllocationFails) {
    // Counting starts at this call and the failure happens once: the second allocation gives null
    // and the third works again. doAlloc reports it by a null result, while the new expression
    // below raises the memory exception.
    Qto::FailNthAllocation(2);
    void* first = Qto::doAlloc(16);
    void* second = Qto::doAlloc(16);
    void* third = Qto::doAlloc(16);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    Qto::doFree(first);
    Qto::doFree(third);
    Qto::FailNthAllocation(1);
    // The allocation for the object itself fails, so the constructor and destructor never run and
    // the null counter is not touched.
    EXPECT_EQ(RaisedBy([] { new CTracked(nullptr); }), Raised::MemoryException);
}

TEST_F(FrameworkTest, GrowArrayFollowsItsGrowthRule) {
    // Capacities 0, 8, 16, 24, 36, 54, 81: grow by the greater of half the capacity, 8 and the shortfall.
    Qto::CGrowArray<std::int32_t, 8> entries;
    std::vector<std::int32_t> capacities{entries.Capacity()};
    // Worked steps: 8 + 8 = 16, 16 + 8 = 24, 24 + 12 = 36, 36 + 18 = 54, 54 + 27 = 81. Sixty
    // elements are enough to pass 54 and reach the last step, but not to go beyond 81.
    for (std::int32_t i = 0; i < 60; ++i) {
        entries.Append(i);
        if (entries.Capacity() != capacities.back()) capacities.push_back(entries.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<std::int32_t>{0, 8, 16, 24, 36, 54, 81}));
    for (std::int32_t i = 0; i < 60; ++i) EXPECT_EQ(entries[i], i);

    Qto::CGrowArray<std::uint8_t, 1, 1> inlineArray;
    EXPECT_TRUE(inlineArray.IsInline());
    EXPECT_EQ(inlineArray.Capacity(), 1);
    // From capacity 1 the shortfall is 79, far more than half the capacity, so the array gets
    // exactly the 80 asked for. Reset then gives up the heap block and returns to the inline
    // element.
    inlineArray.Reserve(80);
    EXPECT_EQ(inlineArray.Capacity(), 80);
    inlineArray.Reset();
    EXPECT_TRUE(inlineArray.IsInline());
}

TEST_F(FrameworkTest, FailedGrowthKeepsTheElements) {
    Qto::CGrowArray<std::int32_t, 8> entries;
    // Eight elements fill the first block exactly, so the next Append has to grow, and growing is
    // the allocation that is made to fail. The old block may be given up only after the new one is
    // there, or the elements would be lost.
    for (std::int32_t i = 0; i < 8; ++i) entries.Append(i);
    Qto::FailNthAllocation(1);
    EXPECT_EQ(RaisedBy([&] { entries.Append(8); }), Raised::MemoryException);
    EXPECT_EQ(entries.Count(), 8);
    EXPECT_EQ(entries[7], 7);
}

int g_created = 0;
Qto::CPtr<Qto::IObject> CreateTracked() {
    ++g_created;
    // Static, because the destructor of a created object writes to it long after this function has
    // returned.
    static int destroyed = 0;
    return Qto::CPtr<Qto::IObject>(new CTracked(&destroyed));
}

TEST_F(FrameworkTest, RegistryCreatesByNameUntilUnregistered) {
    Qto::CUnicodeString name(L"Test.Tracked");
    // Other classes may be registered in the same process, so the test compares with this count
    // and not with zero.
    std::int32_t classes = Qto::GetRegisteredClassCount();
    Qto::RegisterCreateObjectFunction(&CreateTracked, typeid(CTracked), name);
    EXPECT_TRUE(Qto::IsClassRegistered(name));
    {
        Qto::CPtr<Qto::IObject> object = Qto::CreateObjectByName(name);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->GetReferenceCount(), 1) << "the returned reference is the first one";
        EXPECT_NE(Qto::QueryInterface<CTracked>(object.Get()), nullptr);
    }
    Qto::UnregisterCreateObjectFunction(typeid(CTracked));
    EXPECT_FALSE(Qto::IsClassRegistered(name));
    // An unknown name gives an empty pointer and raises nothing, so callers have to test the
    // result.
    EXPECT_FALSE(Qto::CreateObjectByName(name));
    EXPECT_EQ(Qto::GetRegisteredClassCount(), classes);
}

TEST_F(FrameworkTest, ResourceModulesAndVersion) {
    int handle = 0;
    std::int32_t before = Qto::GetResourceModuleCount();
    Qto::AddNotUnloadingResourceModule(&handle);
    // A new module goes to the end of the list, so the count from before is its index.
    EXPECT_EQ(Qto::GetResourceModule(before), &handle);
    Qto::RemoveResourceModule(&handle);
    EXPECT_EQ(Qto::GetResourceModuleCount(), before);

    EXPECT_EQ(Qto::GetQuartoCoreVersion(), 1198);
    Qto::SetQuartoCoreVersionForTesting(1199);
    EXPECT_EQ(Qto::GetQuartoCoreVersion(), 1199);
    // Zero removes the override and brings the built-in number back. The setting is global, so
    // without this step later tests in the process would see 1199.
    Qto::SetQuartoCoreVersionForTesting(0);
    EXPECT_EQ(Qto::GetQuartoCoreVersion(), 1198);
}

} // namespace
