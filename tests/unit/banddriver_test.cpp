// The decoder object's band driver, on the core classes: bands and rebuilds, offered lengths, output
// beyond the strip, strips that cannot rebuild, and objects whose construction ended at a report.
#include <gtest/gtest.h>

#include <random>

#include "bytebuffer.h"
#include "encoder/quantiser.h"
#include "encoder/stripencoder.h"
#include "memorystream.h"
#include "pellixlosslessdecoder.h"
#include "pellixlosslessparams.h"
#include "pellixlosslessservices.h"
#include "referenceimage.h"
#include "reportsink.h"
#include "testsupport.h"

namespace {

using Image::ISimpleCodec;
using PellixTest::Raised;
using PellixTest::RaisedBy;

// The message lookup runs once. The static keeps its own copy of the text, so the returned
// reference outlives the temporary message object.
const std::wstring& StripSizeText() {
    static const std::wstring text =
        Qto::CMessage(L"MSG_IMAGE_PELIXLOSSLESSCODEC_INVALID_STRIPSIZE").UnicodeStr().GetText();
    return text;
}

// A mode-1 image of random levels and decoders of its strips made as the host makes them.
class BandDriverTest : public PellixTest::LeakCheckedTest {
protected:
    void SetUp() override {
        LeakCheckedTest::SetUp();
        m_sink = Host::CReportSink::Create();
    }
    void TearDown() override {
        // The sink goes before the base teardown, the reverse of SetUp, so the fixture holds no
        // reference to it when the base class finishes.
        m_sink.Clear();
        LeakCheckedTest::TearDown();
    }

    void MakeImage(std::int32_t width, std::int32_t height) {
        m_width = width;
        m_height = height;
        // The fixed seed gives the same levels on each run, and the modulo keeps them in 0..63.
        std::mt19937 random(11);
        m_levels.resize(std::size_t(width) * height);
        for (std::uint8_t& level : m_levels) level = static_cast<std::uint8_t>(random() % 64);
    }
    // Rows count from the top of the image, and start + rows must not exceed m_height, since
    // subspan does not check its range. With width 4, Encode(16, 64) takes levels 64 to 319.
    Pellix::EncodedStrip Encode(std::int32_t start, std::int32_t rows) const {
        return Pellix::EncodeStripWithoutReference(
            std::span<const std::uint8_t>(m_levels).subspan(std::size_t(start) * m_width,
                                                            std::size_t(rows) * m_width),
            m_width, rows);
    }
    // The row range and the tables are independent arguments, so a test can pair a strip height
    // with tables encoded for another strip, or pass a block that does not parse. Reports made
    // during construction go to the current m_sink, so a test that wants a fresh sink must replace
    // it before this call.
    Qto::CPtr<ISimpleCodec> MakeDecoder(std::int32_t start, std::int32_t rows,
                                        const std::vector<std::uint8_t>& tables) {
        Qto::CPtr<Qto::IObject> object = Image::CreatePellixLosslessParams();
        Qto::CPtr<Image::IPellixLosslessParams> params(
            Qto::QueryInterface<Image::IPellixLosslessParams>(object.Get()));
        params->SetWidth(m_width);
        params->SetAttributes(1, 1);
        params->SetStripStart(start);
        params->SetStripHeight(rows);
        Qto::CPtr<Host::CReferenceImage> reference =
            Host::CReferenceImage::FromRunLists(m_width, m_height, {});
        params->SetReferenceImage(reference.Get());
        Qto::CByteArray block;
        // This checks only that the block can be read from the stream. A block with unusable
        // contents still gets this far and is reported when the decoder is constructed.
        EXPECT_TRUE(m_services.ReadCodeTables(Host::CMemoryStream::Create(tables).Get(), block));
        params->SetCodeTables(block);
        return m_services.CreateDecoder(params.Get(), m_sink.Get());
    }
    // Pulls into buffers of at most `room` bytes until `bytes` arrived or the decoder stops.
    std::vector<std::uint8_t> Pull(ISimpleCodec& decoder, std::size_t bytes, std::int32_t room = 1 << 20) {
        std::vector<std::uint8_t> output;
        // The limit on passes ends the test if a decoder keeps answering kMoreOutput without
        // delivering bytes.
        for (int i = 0; i < 10000 && output.size() < bytes; ++i) {
            // Capacity never exceeds what is still wanted, so a caller asking for exactly the
            // strip's bytes does not trigger the report for output beyond the strip.
            Qto::CPtr<Host::CByteBuffer> buffer = Host::CByteBuffer::Create(
                static_cast<std::int32_t>(std::min<std::size_t>(room, bytes - output.size())));
            const std::int32_t answer = decoder.PullOutput(buffer.Get());
            std::vector<std::uint8_t> got = buffer->Bytes();
            output.insert(output.end(), got.begin(), got.end());
            // An answer other than kMoreOutput may still come with bytes, so the loop stops only
            // when such a pull brings nothing.
            if (answer != ISimpleCodec::kMoreOutput && got.empty()) break;
        }
        return output;
    }
    std::vector<std::uint8_t> Expected(std::int32_t start, std::int32_t rows) const {
        return Pellix::LevelsToBytes(std::span<const std::uint8_t>(m_levels).subspan(
                                         std::size_t(start) * m_width, std::size_t(rows) * m_width),
                                     true);
    }

    Image::CPellixLosslessServices m_services;
    Qto::CPtr<Host::CReportSink> m_sink;
    std::int32_t m_width = 0, m_height = 0;
    std::vector<std::uint8_t> m_levels;
};

TEST_F(BandDriverTest, AHundredRowStripDecodesInFourBandsWithThreeRebuilds) {
    MakeImage(5, 100);
    // The 100 rows split into bands of 32, 32, 32 and 4, with a rebuild between neighbours. At
    // width 5 they make the 500 bytes pulled below.
    Pellix::EncodedStrip encoded = Encode(0, 100);
    Qto::CPtr<ISimpleCodec> decoder = MakeDecoder(0, 100, encoded.codeTables);
    decoder->PushInput(Host::CByteBuffer::Create(encoded.data).Get());
    decoder->FinishInput();
    EXPECT_EQ(Pull(*decoder, 500), Expected(0, 100));
    EXPECT_TRUE(m_sink->Texts().empty());
}

TEST_F(BandDriverTest, AStripOfSeveralBandsMustStartAtAMultipleOf32) {
    // The strip ends at row 80 of 200. Its height is a multiple of 32, so construction accepts it
    // and the failure comes only during decoding.
    MakeImage(4, 200);
    // Rows 16..47 decode; the rebuild before row 48 finds a row index that is no multiple of 32.
    Pellix::EncodedStrip encoded = Encode(16, 64);
    Qto::CPtr<ISimpleCodec> decoder = MakeDecoder(16, 64, encoded.codeTables);
    decoder->PushInput(Host::CByteBuffer::Create(encoded.data).Get());
    // There is room for all 64 rows (4 x 64 bytes), so a single pull writes the first band and
    // goes on to the rebuild that raises.
    Qto::CPtr<Host::CByteBuffer> buffer = Host::CByteBuffer::Create(256);
    EXPECT_EQ(RaisedBy([&] { decoder->PullOutput(buffer.Get()); }), Raised::InternalError);
    EXPECT_EQ(buffer->Bytes(), Expected(16, 32)) << "the band's rows were written before the rebuild";

    // One band starting at row 16 needs no rebuild.
    Pellix::EncodedStrip single = Encode(16, 32);
    Qto::CPtr<ISimpleCodec> second = MakeDecoder(16, 32, single.codeTables);
    second->PushInput(Host::CByteBuffer::Create(single.data).Get());
    EXPECT_EQ(Pull(*second, 128), Expected(16, 32));
}

TEST_F(BandDriverTest, FewerThanTwoBytesAttemptNoBand) {
    MakeImage(4, 32);
    Pellix::EncodedStrip encoded = Encode(0, 32);
    Qto::CPtr<ISimpleCodec> decoder = MakeDecoder(0, 32, encoded.codeTables);
    // A single byte is less than one 16-bit stream word, so it stays unconsumed. The decoder asks
    // for more until the input is finished, then ends without rows or a report.
    decoder->PushInput(Host::CByteBuffer::Create({encoded.data[0]}).Get());
    Qto::CPtr<Host::CByteBuffer> buffer = Host::CByteBuffer::Create(128);
    EXPECT_EQ(decoder->PullOutput(buffer.Get()), ISimpleCodec::kNeedsInput);
    decoder->FinishInput();
    EXPECT_EQ(decoder->PullOutput(buffer.Get()), ISimpleCodec::kFinished);
    EXPECT_EQ(buffer->GetLength(), 0);
    EXPECT_TRUE(m_sink->Texts().empty());
}

TEST_F(BandDriverTest, OutputBeyondTheStripIsReported) {
    MakeImage(4, 32);
    Pellix::EncodedStrip encoded = Encode(0, 32);
    for (std::size_t extra : {0, 1, 2}) {
        SCOPED_TRACE(extra);
        m_sink = Host::CReportSink::Create();
        Qto::CPtr<ISimpleCodec> decoder = MakeDecoder(0, 32, encoded.codeTables);
        std::vector<std::uint8_t> data = encoded.data;
        data.insert(data.end(), extra, 0);
        decoder->PushInput(Host::CByteBuffer::Create(data).Get());
        // Exactly 4 x 32 bytes are requested, so the surplus input goes unnoticed and the sink is
        // still empty.
        EXPECT_EQ(Pull(*decoder, 128), Expected(0, 32));
        EXPECT_TRUE(m_sink->Texts().empty());
        // The strip is complete: a buffer with room makes the report; with two unconsumed bytes the
        // band attempt beyond the strip is an internal error.
        Qto::CPtr<Host::CByteBuffer> buffer = Host::CByteBuffer::Create(16);
        const Raised raised = RaisedBy([&] { decoder->PullOutput(buffer.Get()); });
        EXPECT_EQ(raised, extra >= 2 ? Raised::InternalError : Raised::Nothing);
        // The report is made in all three cases, so with two extra bytes it comes in addition to
        // the exception.
        ASSERT_EQ(m_sink->Texts().size(), 1u);
        EXPECT_EQ(m_sink->Texts()[0], StripSizeText());
    }
}

TEST_F(BandDriverTest, AnObjectWhoseConstructionEndedAtAReportRefusesToDecode) {
    // With 100 image rows, a 40-row strip from row 0 ends inside the image, where a height that is
    // no multiple of 32 is reported at construction.
    MakeImage(4, 100);
    Pellix::EncodedStrip encoded = Encode(0, 32);
    struct Case {
        std::int32_t rows;
        std::vector<std::uint8_t> tables;
    };
    // The block states its own length, 168, correctly. Parsing fails because the 8 leading bytes
    // and four sections of at least 41 bytes need 172.
    std::vector<std::uint8_t> unparseable(168, 0);
    unparseable[0] = 168;
    for (const Case& c : {Case{40, encoded.codeTables}, Case{32, unparseable}}) {
        m_sink = Host::CReportSink::Create();
        Qto::CPtr<ISimpleCodec> decoder = MakeDecoder(0, c.rows, c.tables);
        ASSERT_EQ(m_sink->Texts().size(), 1u);
        decoder->PushInput(Host::CByteBuffer::Create(encoded.data).Get());
        Qto::CPtr<Host::CByteBuffer> buffer = Host::CByteBuffer::Create(128);
        EXPECT_EQ(RaisedBy([&] { decoder->PullOutput(buffer.Get()); }), Raised::InternalError);
        // The one remaining reference is the test's own pointer.
        EXPECT_EQ(buffer->GetReferenceCount(), 1) << "detached before the exception left";
    }
}

TEST_F(BandDriverTest, NoAllocationPerBandAfterConstruction) {
    // The strip has ten bands of 16 x 32 = 512 bytes. The first pull takes two of them (1024
    // bytes) as warm-up, and the measured pull takes the other eight (4096 bytes).
    MakeImage(16, 320);
    Pellix::EncodedStrip encoded = Encode(0, 320);
    Qto::CPtr<ISimpleCodec> decoder = MakeDecoder(0, 320, encoded.codeTables);
    decoder->PushInput(Host::CByteBuffer::Create(encoded.data).Get());
    // The first bands may still add secondary decode tables; once the list is long enough, bands,
    // rebuilds and table builds allocate nothing.
    std::vector<std::uint8_t> output = Pull(*decoder, 16 * 64);
    const std::int64_t before = Qto::GetAllocationCount();
    Qto::CPtr<Host::CByteBuffer> buffer = Host::CByteBuffer::Create(16 * 256);
    // Creating the buffer allocates too, so its share is measured separately and the pull must add
    // nothing to it.
    const std::int64_t bufferAllocations = Qto::GetAllocationCount() - before;
    // The buffer is filled exactly by the last row and FinishInput was not called, so the answer
    // is kNeedsInput and no output beyond the strip is requested.
    EXPECT_EQ(decoder->PullOutput(buffer.Get()), ISimpleCodec::kNeedsInput);
    EXPECT_EQ(Qto::GetAllocationCount() - before, bufferAllocations) << "eight bands allocated";
    std::vector<std::uint8_t> rest = buffer->Bytes();
    output.insert(output.end(), rest.begin(), rest.end());
    EXPECT_EQ(output, Expected(0, 320));
}

} // namespace
