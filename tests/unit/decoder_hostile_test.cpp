// Hostile parameters, sizes, sinks and run lists through the whole decoder: each ends with the internal
// error or the report it is due, or the memory exception for sizes that cannot be allocated; never a
// crash (the sanitizer build runs them too). Whatever the outcome, every framework block and host
// reference is given back, and an object that construction left incomplete refuses to decode.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <stdexcept>

#include "decoderharness.h"
#include "encoder/codetablewriter.h"
#include "encoder/quantiser.h"
#include "messages.h"
#include "pellixlosslessdecoder.h"
#include "reliabilityrecords.h"
#include "stripdecoder.h"
#include "testsupport.h"

namespace {

using Image::ISimpleCodec;
using PellixTest::Raised;
using PellixTest::RaisedBy;
using PellixTest::StripSpec;

constexpr std::int32_t kWidth = 16;
constexpr std::int32_t kHeight = 100;

// What a case raised and reported; reports by their message identifiers.
std::string Describe(Raised raised, const std::vector<std::wstring>& reports) {
    std::string text = PellixTest::ToString(raised);
    for (const std::wstring& report : reports) {
        const bool invalidFile = report == PellixTest::MessageText(Image::kInvalidFileId);
        text += ", report " + (invalidFile ? std::string("INVALID_FILE") : Host::Narrow(report));
    }
    return text;
}

void Record(const std::string& group, const std::string& name, const std::string& expected,
            const std::string& observed, bool released) {
    PellixTest::RecordReliability("hostile", name,
                                  {{"group", group},
                                   {"expected", expected},
                                   {"observed", observed},
                                   {"released", released ? "yes" : "no"}});
}

// Code tables whose decode tables cannot be built: two symbols of table 1 share one code.
std::vector<std::uint8_t> UnbuildableCodeTables() {
    Image::CHuffmanCodeSet set;
    for (auto& table : set.tables) table = Pellix::FixedSixBitTable();
    set.tables[1].entries[1] = set.tables[1].entries[0];
    return Pellix::WriteCodeTables(set);
}

// Code tables that do not parse: a length field of 31 in table 0's first entry.
std::vector<std::uint8_t> UnparseableCodeTables(std::vector<std::uint8_t> tables) {
    tables[8] = 0xF8;
    return tables;
}

enum class Tables { Valid, Absent, Unparseable, Unbuildable };

struct ConstructionCase {
    const char* name;
    bool withoutReference;
    std::int32_t width; // for the parameters; 0 leaves them at their initial 0
    std::int32_t start; // strip start
    std::int32_t rows;  // strip height
    Tables tables = Tables::Valid;
    bool throwingSink = false;
    std::function<void(Image::IPellixLosslessParams&, Host::CReferenceImage&)> spoil = nullptr;
    Raised raised = Raised::InternalError; // what construction raises
    bool report = false;                   // INVALID_FILE goes to the sink
};

void PrintTo(const ConstructionCase& c, std::ostream* out) {
    *out << c.name;
}

const auto kSizeWidth17 = [](Image::IPellixLosslessParams&, Host::CReferenceImage& reference) {
    reference.SetReportedSize(kWidth + 1, kHeight);
};
auto SizeHeight(std::int32_t height) {
    return [height](Image::IPellixLosslessParams&, Host::CReferenceImage& reference) {
        reference.SetReportedSize(kWidth, height);
    };
}

const ConstructionCase kConstructionCases[] = {
    {"WidthNeverSet", true, 0, 0, 32},
    {"SizeObjectOfAnotherWidthMode1", true, kWidth, 0, 32, Tables::Valid, false, kSizeWidth17},
    {"SizeObjectOfAnotherWidthMode0", false, kWidth, 0, 32, Tables::Valid, false, kSizeWidth17},
    {"PlaneCountOne", false, kWidth, 0, 32, Tables::Valid, false,
     [](Image::IPellixLosslessParams&, Host::CReferenceImage& reference) { reference.SetPlaneCount(1); }},
    {"NoReferenceImage", true, kWidth, 0, 32, Tables::Valid, false,
     [](Image::IPellixLosslessParams& params, Host::CReferenceImage&) { params.SetReferenceImage(nullptr); }},
    {"RowSourceWithoutReaderMode0", false, kWidth, 0, 32, Tables::Valid, false,
     [](Image::IPellixLosslessParams&, Host::CReferenceImage& reference) {
         reference.SetRowSourceWithoutReader(true);
     }},
    {"RowSourceWithoutReaderMode1", true, kWidth, 0, 32, Tables::Valid, false,
     [](Image::IPellixLosslessParams&, Host::CReferenceImage& reference) {
         reference.SetRowSourceWithoutReader(true);
     }},
    // Strip ends that do not fit 32 bits, computed in 64: internal errors before anything else.
    {"StartMaxPlusOne", true, kWidth, INT32_MAX, 1},
    {"OnePlusHeightMax", true, kWidth, 1, INT32_MAX},
    {"StartMaxPlusHeightMax", true, kWidth, INT32_MAX, INT32_MAX},
    {"StartMinMinusOne", true, kWidth, INT32_MIN, -1},
    {"StartMinPlusHeightMin", true, kWidth, INT32_MIN, INT32_MIN},
    // Ends that fit but lie outside the image, or strips that are empty or reversed.
    {"StartMaxMinusTen", false, kWidth, INT32_MAX - 10, 10},
    {"StartMaxPlusHeightMin", true, kWidth, INT32_MAX, INT32_MIN},
    {"HeightMin", true, kWidth, 0, INT32_MIN},
    {"HeightZero", true, kWidth, 0, 0},
    {"StartAtImageEndHeightZero", true, kWidth, kHeight, 0},
    {"EndBeyondImage", false, kWidth, 90, 20},
    {"StartAboveImage", false, kWidth, -32, 64},
    // A height that is no multiple of 32 in a strip that ends above the last row: the report comes
    // before the range check.
    {"StartMinHeightMax", true, kWidth, INT32_MIN, INT32_MAX, Tables::Valid, false, nullptr, Raised::Nothing,
     true},
    {"HeightMinusFive", false, kWidth, 0, -5, Tables::Valid, false, nullptr, Raised::Nothing, true},
    {"StartMinusTenHeightTwenty", false, kWidth, -10, 20, Tables::Valid, false, nullptr, Raised::Nothing,
     true},
    {"HeightForty", true, kWidth, 0, 40, Tables::Valid, false, nullptr, Raised::Nothing, true},
    // Image heights from the size object that no strip fits into.
    {"ImageHeightZero", true, kWidth, 0, 32, Tables::Valid, false, SizeHeight(0)},
    {"ImageHeightNegative", false, kWidth, 0, 32, Tables::Valid, false, SizeHeight(-5)},
    {"ImageHeightMin", true, kWidth, 0, 32, Tables::Valid, false, SizeHeight(INT32_MIN)},
    // Code tables.
    {"NoCodeTables", false, kWidth, 0, 32, Tables::Absent, false, nullptr, Raised::Nothing, true},
    {"CodeTablesThatDoNotParse", true, kWidth, 0, 32, Tables::Unparseable, false, nullptr, Raised::Nothing,
     true},
    {"DecodeTablesThatCannotBeBuilt", true, kWidth, 0, 32, Tables::Unbuildable, false, nullptr,
     Raised::Nothing, true},
    // Sinks that throw: the exception passes out of the construction, everything released.
    {"ThrowingSinkHeightForty", true, kWidth, 0, 40, Tables::Valid, true, nullptr, Raised::OtherException,
     true},
    {"ThrowingSinkNoCodeTables", false, kWidth, 0, 32, Tables::Absent, true, nullptr, Raised::OtherException,
     true},
    {"ThrowingSinkUnparseable", true, kWidth, 0, 32, Tables::Unparseable, true, nullptr,
     Raised::OtherException, true},
    {"ThrowingSinkUnbuildable", true, kWidth, 0, 32, Tables::Unbuildable, true, nullptr,
     Raised::OtherException, true},
    // Rows too wide for a band buffer of width × 32 bytes in 32 bits: the memory exception.
    {"WidthMaxMode1", true, INT32_MAX, 0, 32, Tables::Valid, false, nullptr, Raised::MemoryException},
    {"WidthMaxMode0", false, INT32_MAX, 0, 32, Tables::Valid, false, nullptr, Raised::MemoryException},
    {"Width2To26Mode1", true, 1 << 26, 0, 32, Tables::Valid, false, nullptr, Raised::MemoryException},
    {"Width2To26PlusOneMode0", false, (1 << 26) + 1, 0, 32, Tables::Valid, false, nullptr,
     Raised::MemoryException},
};

class DecoderHostileConstruction : public PellixTest::LeakCheckedTest,
                                   public ::testing::WithParamInterface<ConstructionCase> {};

TEST_P(DecoderHostileConstruction, EndsAsDueAndReleasesEverything) {
    const ConstructionCase& c = GetParam();
    std::mt19937 random(5);
    const PellixTest::RandomImage image = PellixTest::RandomImage::Make(random, kWidth, kHeight);
    const Pellix::EncodedStrip encoded = image.Encode(StripSpec{c.withoutReference, 0, 32});
    std::vector<std::uint8_t> tables;
    if (c.tables == Tables::Valid) tables = encoded.codeTables;
    if (c.tables == Tables::Unparseable) tables = UnparseableCodeTables(encoded.codeTables);
    if (c.tables == Tables::Unbuildable) tables = UnbuildableCodeTables();
    // The image has the parameters' width, however wide; its rows have no runs.
    const std::int32_t imageWidth = c.width > 0 ? c.width : kWidth;
    Qto::CPtr<Host::CReferenceImage> reference =
        imageWidth == kWidth ? image.ReferenceImage()
                             : Host::CReferenceImage::FromRunLists(imageWidth, kHeight, {});
    PellixTest::StripHost host(c.width, reference, StripSpec{c.withoutReference, c.start, c.rows}, tables,
                               c.throwingSink);
    if (c.spoil) c.spoil(host.Params(), host.Reference());
    const std::vector<std::int32_t> state = host.HostState();
    const std::int64_t live = Qto::GetLiveBlockCount();

    Qto::CPtr<ISimpleCodec> decoder;
    const Raised raised = RaisedBy([&] { decoder = host.CreateDecoder(); });
    EXPECT_EQ(raised, c.raised);
    const std::vector<std::wstring> reports = host.Sink().Texts();
    const std::vector<std::wstring> expectedReports =
        c.report ? std::vector<std::wstring>{PellixTest::MessageText(Image::kInvalidFileId)}
                 : std::vector<std::wstring>{};
    EXPECT_EQ(reports, expectedReports);
    EXPECT_EQ(static_cast<bool>(decoder), raised == Raised::Nothing);
    if (decoder) {
        // An object left incomplete by a report must not decode: every band attempt is refused.
        decoder->PushInput(Host::CByteBuffer::Create(encoded.data).Get());
        Qto::CPtr<Host::CByteBuffer> buffer = Host::CByteBuffer::Create(512);
        EXPECT_EQ(RaisedBy([&] { decoder->PullOutput(buffer.Get()); }), Raised::InternalError);
        EXPECT_EQ(buffer->GetLength(), 0);
        EXPECT_EQ(buffer->GetReferenceCount(), 1) << "the buffer is detached before the exception leaves";
        decoder.Clear();
    }
    const bool released = Qto::GetLiveBlockCount() == live && host.HostState() == state;
    EXPECT_TRUE(released) << "framework blocks or host references left behind";
    Record("construction", c.name, Describe(c.raised, expectedReports), Describe(raised, reports), released);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecoderHostileConstruction, ::testing::ValuesIn(kConstructionCases),
                         [](const ::testing::TestParamInfo<ConstructionCase>& info) {
                             return info.param.name;
                         });

// Null parameters or sink, given to the core directly (the services refuse them before allocating).
class DecoderHostile : public PellixTest::LeakCheckedTest {};

TEST_F(DecoderHostile, NullParametersOrSinkAreInternalErrors) {
    std::mt19937 random(5);
    const PellixTest::RandomImage image = PellixTest::RandomImage::Make(random, kWidth, 32);
    PellixTest::StripHost host(kWidth, image.ReferenceImage(), StripSpec{true, 0, 32},
                               image.Encode(StripSpec{true, 0, 32}).codeTables);
    const std::vector<std::int32_t> state = host.HostState();
    const Raised noParams =
        RaisedBy([&] { Qto::CPtr<ISimpleCodec>(new Image::CPellixLosslessDecoder(nullptr, &host.Sink())); });
    const Raised noSink = RaisedBy(
        [&] { Qto::CPtr<ISimpleCodec>(new Image::CPellixLosslessDecoder(&host.Params(), nullptr)); });
    EXPECT_EQ(noParams, Raised::InternalError);
    EXPECT_EQ(noSink, Raised::InternalError);
    EXPECT_EQ(host.HostState(), state);
    Record("construction", "NullParameters", "internal error", PellixTest::ToString(noParams),
           host.HostState() == state);
    Record("construction", "NullSink", "internal error", PellixTest::ToString(noSink),
           host.HostState() == state);
}

// A decode of the whole strip in one piece, and what ended it.
struct WholeDecode {
    Raised raised = Raised::Nothing;
    std::vector<std::uint8_t> rows;
};

WholeDecode DecodeWhole(PellixTest::StripHost& host, const std::vector<std::uint8_t>& data,
                        std::int64_t bytes) {
    WholeDecode result;
    Qto::CPtr<ISimpleCodec> decoder;
    Qto::CPtr<Host::CByteBuffer> buffer = Host::CByteBuffer::Create(static_cast<std::int32_t>(bytes));
    result.raised = RaisedBy([&] {
        decoder = host.CreateDecoder();
        decoder->PushInput(Host::CByteBuffer::Create(data).Get());
        decoder->FinishInput();
        decoder->PullOutput(buffer.Get());
    });
    result.rows = buffer->Bytes();
    return result;
}

TEST_F(DecoderHostile, ARebuildAtARowThatIsNoMultipleOf32FailsOnEveryLaterCall) {
    // Rows 16..47 decode; the rebuild before row 48 is an internal error, and so is every later call:
    // the band at row 48 is never decoded with the first band's codes.
    std::mt19937 random(9);
    const PellixTest::RandomImage image = PellixTest::RandomImage::Make(random, 8, 200);
    for (bool withoutReference : {false, true}) {
        SCOPED_TRACE(withoutReference ? "mode 1" : "mode 0");
        const StripSpec strip{withoutReference, 16, 64};
        const Pellix::EncodedStrip encoded = image.Encode(strip);
        PellixTest::StripHost host(8, image.ReferenceImage(), strip, encoded.codeTables);
        const std::vector<std::int32_t> state = host.HostState();
        {
            Qto::CPtr<ISimpleCodec> decoder = host.CreateDecoder();
            decoder->PushInput(Host::CByteBuffer::Create(encoded.data).Get());
            Qto::CPtr<Host::CByteBuffer> first = Host::CByteBuffer::Create(8 * 64);
            EXPECT_EQ(RaisedBy([&] { decoder->PullOutput(first.Get()); }), Raised::InternalError);
            const std::vector<std::uint8_t> expected = image.Expected(StripSpec{withoutReference, 16, 32});
            EXPECT_EQ(first->Bytes(), expected);
            for (int call = 0; call < 2; ++call) {
                Qto::CPtr<Host::CByteBuffer> next = Host::CByteBuffer::Create(8 * 64);
                EXPECT_EQ(RaisedBy([&] { decoder->PullOutput(next.Get()); }), Raised::InternalError);
                EXPECT_EQ(next->GetLength(), 0);
            }
        }
        EXPECT_EQ(host.HostState(), state);
        const char* due = "internal error on every call after the first band";
        Record("protocol", std::string("RebuildAtRow48") + (withoutReference ? "Mode1" : "Mode0"), due,
               HasFailure() ? "differs" : due, host.HostState() == state);
    }
}

// A sink that throws while PullOutput holds the host's buffer, and a buffer whose SetLength throws
// too while the decoder lets go of it after the first exception.
struct ThrowingHostCase {
    const char* name;
    bool standardSink;                    // the sink throws std::runtime_error, not its own exception
    Host::CByteBuffer::Failure setLength; // how the buffer's SetLength fails meanwhile
};

const ThrowingHostCase kThrowingHostCases[] = {
    {"FrameworkSink", false, Host::CByteBuffer::Failure::None},
    {"StandardSink", true, Host::CByteBuffer::Failure::None},
    {"FrameworkSinkFrameworkBuffer", false, Host::CByteBuffer::Failure::Framework},
    {"StandardSinkFrameworkBuffer", true, Host::CByteBuffer::Failure::Framework},
    {"FrameworkSinkStandardBuffer", false, Host::CByteBuffer::Failure::Standard},
};

class DecoderThrowingHost : public PellixTest::LeakCheckedTest,
                            public ::testing::WithParamInterface<ThrowingHostCase> {};

// The sink's exception leaves PullOutput (never the buffer's, whose exception object is ended), the
// buffer is given back, and the decoder goes on with the next call.
TEST_P(DecoderThrowingHost, TheSinksExceptionLeavesPullOutputAndTheBufferIsGivenBack) {
    const ThrowingHostCase& c = GetParam();
    std::mt19937 random(4);
    const PellixTest::RandomImage image = PellixTest::RandomImage::Make(random, 12, 32);
    const StripSpec strip{false, 0, 32};
    const Pellix::EncodedStrip encoded = image.Encode(strip);
    PellixTest::StripHost host(12, image.ReferenceImage(), strip, encoded.codeTables);
    const std::vector<std::int32_t> state = host.HostState();
    {
        Qto::CPtr<ISimpleCodec> decoder = host.CreateDecoder();
        EXPECT_EQ(PellixTest::DecodeInOnePiece(*decoder, encoded.data, 12 * 32), image.Expected(strip));
        // Output asked for beyond the strip: the report's sink throws.
        host.Sink().SetThrowOnReport(true);
        host.Sink().SetThrowStandardException(c.standardSink);
        Qto::CPtr<Host::CByteBuffer> buffer = Host::CByteBuffer::Create(16);
        buffer->SetSetLengthFailure(c.setLength);
        bool standardRaised = false;
        const Raised raised = RaisedBy([&] {
            try {
                decoder->PullOutput(buffer.Get());
            } catch (const std::runtime_error&) {
                standardRaised = true;
            }
        });
        EXPECT_EQ(raised, c.standardSink ? Raised::Nothing : Raised::OtherException);
        EXPECT_EQ(standardRaised, c.standardSink);
        EXPECT_EQ(buffer->GetReferenceCount(), 1) << "the decoder kept the buffer";
        EXPECT_EQ(buffer->GetSetLengthCallCount(), 1) << "detached, with its length set";
        EXPECT_EQ(buffer->GetLength(), 0);
        // The decoder goes on: the next call makes the report again and returns.
        host.Sink().SetThrowOnReport(false);
        buffer->SetSetLengthFailure(Host::CByteBuffer::Failure::None);
        EXPECT_EQ(decoder->PullOutput(buffer.Get()), ISimpleCodec::kFinished);
        EXPECT_EQ(host.Sink().Texts().size(), 2u);
    }
    EXPECT_EQ(host.HostState(), state);
    const char* due = "the sink's exception, buffer detached; the next call reports";
    Record("protocol", std::string("ThrowingHostOutOfPullOutput") + c.name, due,
           HasFailure() ? "differs" : due, host.HostState() == state);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecoderThrowingHost, ::testing::ValuesIn(kThrowingHostCases),
                         [](const ::testing::TestParamInfo<ThrowingHostCase>& info) {
                             return info.param.name;
                         });

// A buffer whose SetLength throws when PullOutput returns normally: its exception leaves the call and
// the buffer is not kept.
TEST_F(DecoderHostile, ABufferThatFailsItsSetLengthIsNotKept) {
    std::mt19937 random(4);
    const PellixTest::RandomImage image = PellixTest::RandomImage::Make(random, 12, 32);
    const StripSpec strip{true, 0, 32};
    const Pellix::EncodedStrip encoded = image.Encode(strip);
    PellixTest::StripHost host(12, image.ReferenceImage(), strip, encoded.codeTables);
    const std::vector<std::int32_t> state = host.HostState();
    {
        Qto::CPtr<ISimpleCodec> decoder = host.CreateDecoder();
        decoder->PushInput(Host::CByteBuffer::Create(encoded.data).Get());
        decoder->FinishInput();
        Qto::CPtr<Host::CByteBuffer> failing = Host::CByteBuffer::Create(100);
        failing->SetSetLengthFailure(Host::CByteBuffer::Failure::Framework);
        EXPECT_EQ(RaisedBy([&] { decoder->PullOutput(failing.Get()); }), Raised::OtherException);
        EXPECT_EQ(failing->GetReferenceCount(), 1);
        // Its bytes are lost to the host; the rest of the strip still comes.
        Qto::CPtr<Host::CByteBuffer> rest = Host::CByteBuffer::Create(12 * 32);
        EXPECT_EQ(decoder->PullOutput(rest.Get()), ISimpleCodec::kFinished);
        const std::vector<std::uint8_t> expected = image.Expected(strip);
        EXPECT_EQ(rest->Bytes(), std::vector<std::uint8_t>(expected.begin() + 100, expected.end()));
    }
    EXPECT_EQ(host.HostState(), state);
}

// Row indices at the top of the int32 range and rows as wide as the modes allow.
struct ExtremeCase {
    const char* name;
    bool withoutReference;
    std::int32_t width;
    std::int32_t imageHeight; // of the host's image; its rows beyond the encoded ones have no runs
    std::int32_t start;
    std::int32_t rows;
    bool decodes; // else the first band attempt is an internal error
};

TEST_F(DecoderHostile, ExtremeRowIndicesAndWidths) {
    const ExtremeCase cases[] = {
        {"LastRowsOfTheHighestImageMode0", false, 300, INT32_MAX, INT32_MAX - 63, 63, true},
        {"LastRowsOfTheHighestImageMode1", true, 300, INT32_MAX, INT32_MAX - 63, 63, true},
        {"StripAboveTheLastRowOfTheHighestImage", false, 57, INT32_MAX, INT32_MAX - 127, 64, true},
        {"Width40000TimesHeightMaxMode1", true, 40000, INT32_MAX, INT32_MAX - 2, 2, true},
        {"WidestClassifiedRowsMode0", false, 32767, 2, 0, 2, true},
        {"RowsTooWideToClassifyMode0", false, 32768, 2, 0, 2, false},
    };
    for (const ExtremeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(17);
        // The encoded rows are the strip's, and the row below it when the host's image has one.
        const std::int32_t below = c.start + c.rows < c.imageHeight ? 1 : 0;
        PellixTest::RandomImage image = PellixTest::RandomImage::Make(random, c.width, c.rows + below);
        const bool small = c.imageHeight == c.rows;
        if (!small)
            for (auto& list : image.runs) list.clear();
        const StripSpec local{c.withoutReference, 0, c.rows};
        // Rows too wide for mode 0 cannot be encoded in it; any data will do for the refusal.
        const StripSpec encodable{c.decodes ? c.withoutReference : true, 0, c.rows};
        const Pellix::EncodedStrip encoded = image.Encode(encodable);
        Qto::CPtr<Host::CReferenceImage> reference =
            small ? image.ReferenceImage() : Host::CReferenceImage::FromRunLists(c.width, c.imageHeight, {});
        PellixTest::StripHost host(c.width, reference, StripSpec{c.withoutReference, c.start, c.rows},
                                   encoded.codeTables);
        const std::vector<std::int32_t> state = host.HostState();
        const WholeDecode decode =
            DecodeWhole(host, encoded.data, static_cast<std::int64_t>(c.width) * c.rows);
        if (c.decodes) {
            EXPECT_EQ(decode.raised, Raised::Nothing);
            EXPECT_EQ(decode.rows, image.Expected(local));
        } else {
            EXPECT_EQ(decode.raised, Raised::InternalError);
            EXPECT_TRUE(decode.rows.empty());
        }
        EXPECT_TRUE(host.Sink().Texts().empty());
        EXPECT_EQ(host.HostState(), state);
        Record("sizes", c.name, c.decodes ? "decodes exactly" : "internal error",
               c.decodes ? (decode.raised == Raised::Nothing && decode.rows == image.Expected(local)
                                ? "decodes exactly"
                                : "differs")
                         : PellixTest::ToString(decode.raised),
               host.HostState() == state);
    }
}

// A run list a host should never hand over, placed in one row of a mode-0 strip.
struct HostileList {
    const char* name;
    std::vector<std::int32_t> entries; // the row source adds the end mark after them
    // InternalErrorInItsRow: certain for the row's own list; as the row below, it may also decode.
    enum class Expect { Decodes, InternalError, InternalErrorInItsRow, Either } expect;
    std::vector<std::int32_t> decodesAs = {}; // for Decodes: the list the rows are encoded with
};

std::vector<std::int32_t> Repeated(std::int32_t count,
                                   const std::function<std::int32_t(std::int32_t)>& entry) {
    std::vector<std::int32_t> entries;
    for (std::int32_t i = 0; i < count; ++i) entries.push_back(entry(i));
    return entries;
}

std::vector<HostileList> HostileLists() {
    using Host::MakeRun;
    using Expect = HostileList::Expect;
    return {
        {"TouchingRuns",
         {MakeRun(2, 5), MakeRun(5, 9), MakeRun(9, 10)},
         Expect::Decodes,
         {MakeRun(2, 5), MakeRun(5, 9), MakeRun(9, 10)}},
        {"EndMarkInsideTheList",
         {MakeRun(2, 5), Qto::kEndOfRuns, MakeRun(8, 12)},
         Expect::Decodes,
         {MakeRun(2, 5)}},
        {"OverlappingRuns", {MakeRun(2, 10), MakeRun(5, 15)}, Expect::Either},
        {"RunInsideRun", {MakeRun(2, 30), MakeRun(5, 8)}, Expect::Either},
        {"UnorderedRuns", {MakeRun(20, 30), MakeRun(2, 5)}, Expect::Either},
        {"EmptyRun", {MakeRun(5, 5)}, Expect::Either},
        {"ReversedRun", {MakeRun(10, 5)}, Expect::Either},
        {"RunBeyondTheRow", {MakeRun(60, 80)}, Expect::Either},
        {"RunStartingBeyondTheRow", {MakeRun(70, 75)}, Expect::Either},
        {"NegativeStart", {MakeRun(-5, 3)}, Expect::Either},
        {"ColumnsBeyondInt16", {MakeRun(40000, 40010)}, Expect::Either},
        {"LooksUsedUpButIsNoEndMark", {MakeRun(32767, 5)}, Expect::Either},
        // More intervals than a row of 64 pixels can have: the classification's lists cannot hold them.
        {"SixtyFourTouchingRuns", Repeated(64, [](std::int32_t k) { return MakeRun(k, k + 1); }),
         Expect::InternalError},
        {"FiveThousandCopiesOfOneRun", Repeated(5000, [](std::int32_t) { return MakeRun(1, 2); }),
         Expect::InternalErrorInItsRow},
        {"TenThousandRunsBeforeTheEndMark",
         Repeated(10000, [](std::int32_t k) { return MakeRun(2 * k, 2 * k + 1); }), Expect::InternalError},
    };
}

TEST_F(DecoderHostile, HostileRunListsThroughTheWholeDecoder) {
    constexpr std::int32_t kRunWidth = 64;
    constexpr std::int32_t kRunHeight = 40;
    std::mt19937 random(23);
    const PellixTest::RandomImage clean = PellixTest::RandomImage::Make(random, kRunWidth, kRunHeight);
    // The hostile row: the first, one inside the band, the image's last row (the strip reaching it),
    // or the row below a strip, which only its last row's classification reads.
    struct Placement {
        const char* name;
        std::int32_t row;
        StripSpec strip;
    };
    const Placement placements[] = {{"FirstRow", 0, {false, 0, 40}},
                                    {"MiddleRow", 17, {false, 0, 40}},
                                    {"LastRowOfTheImage", 39, {false, 32, 8}},
                                    {"RowBelowTheStrip", 32, {false, 0, 32}}};
    std::vector<std::uint8_t> garbage(4096);
    for (std::uint8_t& byte : garbage) byte = static_cast<std::uint8_t>(random());
    const std::wstring dataError = PellixTest::MessageText(Image::kErrorId);

    for (const HostileList& hostile : HostileLists()) {
        for (const Placement& place : placements) {
            SCOPED_TRACE(std::string(hostile.name) + " in " + place.name);
            PellixTest::RandomImage image = clean;
            std::vector<std::vector<std::int32_t>> lists = clean.runs;
            lists[static_cast<std::size_t>(place.row)] = hostile.entries;
            // The data: the strip encoded with the list it decodes as, or with the row clean and
            // random bytes after it, so that decoding goes on into whatever the list makes of the row.
            image.runs[static_cast<std::size_t>(place.row)] = hostile.decodesAs;
            Pellix::EncodedStrip encoded = image.Encode(place.strip);
            if (hostile.expect != HostileList::Expect::Decodes)
                encoded.data.insert(encoded.data.end(), garbage.begin(), garbage.end());

            PellixTest::StripHost host(kRunWidth,
                                       Host::CReferenceImage::FromRunLists(kRunWidth, kRunHeight, lists),
                                       place.strip, encoded.codeTables);
            const std::vector<std::int32_t> state = host.HostState();
            const std::int64_t bytes = static_cast<std::int64_t>(place.strip.rows) * kRunWidth;
            const WholeDecode decode = DecodeWhole(host, encoded.data, bytes);
            const bool released = host.HostState() == state;
            EXPECT_TRUE(released);
            EXPECT_LE(static_cast<std::int64_t>(decode.rows.size()), bytes);
            for (const std::wstring& text : host.Sink().Texts()) EXPECT_EQ(text, dataError);

            std::string observed = PellixTest::ToString(decode.raised);
            if (decode.raised == Raised::Nothing)
                observed = decode.rows == image.Expected(place.strip) ? "decodes exactly" : "decodes";
            if (!host.Sink().Texts().empty()) observed += ", data error reported";
            HostileList::Expect expect = hostile.expect;
            if (expect == HostileList::Expect::InternalErrorInItsRow)
                expect = place.row == place.strip.start + place.strip.rows
                             ? HostileList::Expect::Either
                             : HostileList::Expect::InternalError;
            switch (expect) {
            case HostileList::Expect::Decodes:
                EXPECT_EQ(decode.raised, Raised::Nothing);
                EXPECT_EQ(decode.rows, image.Expected(place.strip));
                break;
            case HostileList::Expect::InternalError:
                EXPECT_EQ(decode.raised, Raised::InternalError);
                break;
            case HostileList::Expect::InternalErrorInItsRow:
            case HostileList::Expect::Either:
                EXPECT_TRUE(decode.raised == Raised::Nothing || decode.raised == Raised::InternalError)
                    << PellixTest::ToString(decode.raised);
                break;
            }
            const char* expected = expect == HostileList::Expect::Decodes ? "decodes exactly"
                                   : expect == HostileList::Expect::InternalError
                                       ? "internal error"
                                       : "internal error or decodes";
            Record("run lists", std::string(hostile.name) + " in " + place.name, expected, observed,
                   released);
        }
    }
}

} // namespace
