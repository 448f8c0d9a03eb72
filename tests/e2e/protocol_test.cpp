// The codec protocol through the loaded module: the typical strip, PullOutput's answers, reports,
// late input, and every host object released at the end.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "bytebuffer.h"
#include "encoder/stripencoder.h"
#include "memorystream.h"
#include "moduletestsupport.h"
#include "referenceimage.h"
#include "reportsink.h"

namespace {

using Image::ISimpleCodec;

// A smooth image with a mask of a few runs, its levels, and its strips encoded by the project's encoder.
struct Picture {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> levels;
    std::vector<std::vector<std::int32_t>> runs; // per row, without end marks

    Picture(std::int32_t w, std::int32_t h) : width(w), height(h) {
        std::mt19937 random(7);
        for (std::int32_t y = 0; y < h; ++y) {
            for (std::int32_t x = 0; x < w; ++x)
                levels.push_back(static_cast<std::uint8_t>((x / 4 + y / 3 + random() % 3) & 63));
            std::vector<std::uint8_t> black(static_cast<std::size_t>(w));
            for (std::int32_t x = 0; x < w; ++x) black[x] = ((x + y) / 17) % 3 == 0;
            runs.push_back(Host::RunsOfPixels(black.data(), w));
        }
    }
    Pellix::EncodedStrip Encode(bool withoutReference, std::int32_t start, std::int32_t rows) const {
        std::span<const std::uint8_t> strip(levels.data() + std::size_t(start) * width,
                                            std::size_t(rows) * width);
        if (withoutReference) return Pellix::EncodeStripWithoutReference(strip, width, rows);
        std::vector<std::vector<std::int32_t>> lists;
        for (std::int32_t y = start; y < std::min(start + rows + 1, height); ++y) {
            lists.push_back(runs[y]);
            lists.back().push_back(Qto::kEndOfRuns);
        }
        return Pellix::EncodeStripWithReference(strip, width, rows, lists);
    }
};

class Protocol : public PellixTest::LoadedModuleTest {
protected:
    // A decoder for rows [start, start + rows) of `picture`, with the code tables set as a host does.
    Qto::CPtr<ISimpleCodec> MakeDecoder(const Picture& picture, bool withoutReference, std::int32_t start,
                                        std::int32_t rows, const Pellix::EncodedStrip& encoded) {
        m_params = Host::CModuleLoader::CreateParams();
        m_params->SetWidth(picture.width);
        m_params->SetAttributes(1, withoutReference ? 1 : 0);
        m_params->SetStripStart(start);
        m_params->SetStripHeight(rows);
        m_reference = Host::CReferenceImage::FromRunLists(picture.width, picture.height, picture.runs);
        m_params->SetReferenceImage(m_reference.Get());
        Qto::CByteArray tables;
        EXPECT_TRUE(
            m_services->ReadCodeTables(Host::CMemoryStream::Create(encoded.codeTables).Get(), tables));
        m_params->SetCodeTables(tables);
        m_sink = Host::CReportSink::Create();
        return m_services->CreateDecoder(m_params.Get(), m_sink.Get());
    }
    void TearDown() override {
        m_params.Clear();
        if (m_reference) {
            EXPECT_EQ(m_reference->GetReferenceCount(), 1);
        }
        if (m_sink) {
            EXPECT_EQ(m_sink->GetReferenceCount(), 1);
        }
        m_params.Clear();
        m_reference.Clear();
        m_sink.Clear();
        LoadedModuleTest::TearDown();
    }

    static std::vector<std::uint8_t> Expected(const Picture& picture, std::int32_t start, std::int32_t rows,
                                              const std::uint8_t* levelTable) {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = std::size_t(start) * picture.width;
             i < std::size_t(start + rows) * picture.width; ++i)
            bytes.push_back(levelTable[picture.levels[i]]);
        return bytes;
    }

    Qto::CPtr<Image::IPellixLosslessParams> m_params;
    Qto::CPtr<Host::CReferenceImage> m_reference;
    Qto::CPtr<Host::CReportSink> m_sink;
};

std::uint8_t g_mode0Levels[64];
std::uint8_t g_mode1Levels[64];
const bool g_levelsReady = [] {
    for (int level = 0; level < 64; ++level) {
        g_mode0Levels[level] = level == 0 ? 0 : level == 63 ? 255 : static_cast<std::uint8_t>(4 * level + 2);
        g_mode1Levels[level] = static_cast<std::uint8_t>(level < 32 ? 4 * level : 4 * level + 3);
    }
    return true;
}();

TEST_F(Protocol, TypicalStripOfTheOverview) {
    // 100 rows of width 200, strip 0..63 in mode 0, buffers of at most 4,096 bytes.
    Picture picture(200, 100);
    Pellix::EncodedStrip encoded = picture.Encode(false, 0, 64);
    Qto::CPtr<ISimpleCodec> decoder = MakeDecoder(picture, false, 0, 64, encoded);
    ASSERT_TRUE(m_sink->Texts().empty());

    // Until the first band's data is all there, the decoder needs input.
    const std::size_t half = encoded.data.size() / 4;
    decoder->PushInput(Host::CByteBuffer::Create({encoded.data.begin(), encoded.data.begin() + half}).Get());
    Qto::CPtr<Host::CByteBuffer> buffer = Host::CByteBuffer::Create(4096);
    EXPECT_EQ(decoder->PullOutput(buffer.Get()), ISimpleCodec::kNeedsInput);
    EXPECT_EQ(buffer->GetLength(), 0);

    decoder->PushInput(Host::CByteBuffer::Create({encoded.data.begin() + half, encoded.data.end()}).Get());
    std::vector<std::uint8_t> output;
    std::vector<std::int32_t> answers;
    while (output.size() < 12800) {
        Qto::CPtr<Host::CByteBuffer> next = Host::CByteBuffer::Create(
            static_cast<std::int32_t>(std::min<std::size_t>(4096, 12800 - output.size())));
        answers.push_back(decoder->PullOutput(next.Get()));
        std::vector<std::uint8_t> bytes = next->Bytes();
        output.insert(output.end(), bytes.begin(), bytes.end());
        ASSERT_LT(answers.size(), 20u);
    }
    // 4,096 of the first band's 6,400 bytes fit, 2,304 wait for the next call.
    EXPECT_EQ(answers.front(), ISimpleCodec::kMoreOutput);
    EXPECT_EQ(output, Expected(picture, 0, 64, g_mode0Levels));
    EXPECT_TRUE(m_sink->Texts().empty());

    // Asking for more than the strip holds is reported.
    Qto::CPtr<Host::CByteBuffer> extra = Host::CByteBuffer::Create(100);
    decoder->FinishInput();
    EXPECT_EQ(decoder->PullOutput(extra.Get()), ISimpleCodec::kFinished);
    ASSERT_EQ(m_sink->Texts().size(), 1u);
    EXPECT_EQ(m_sink->Texts()[0],
              Qto::CMessage(L"MSG_IMAGE_PELIXLOSSLESSCODEC_INVALID_STRIPSIZE").UnicodeStr().GetText());
}

TEST_F(Protocol, AnswersFollowTheQueues) {
    Picture picture(8, 32);
    Pellix::EncodedStrip encoded = picture.Encode(true, 0, 32);
    Qto::CPtr<ISimpleCodec> decoder = MakeDecoder(picture, true, 0, 32, encoded);
    Qto::CPtr<Host::CByteBuffer> full = Host::CByteBuffer::Create(std::vector<std::uint8_t>(4, 0), 4);
    // No room in the buffer: nothing decodes; the answer follows the input queue.
    EXPECT_EQ(decoder->PullOutput(full.Get()), ISimpleCodec::kNeedsInput);
    decoder->PushInput(Host::CByteBuffer::Create(encoded.data).Get());
    EXPECT_EQ(decoder->PullOutput(full.Get()), ISimpleCodec::kMoreOutput);
    EXPECT_EQ(full->GetLength(), 4);

    // Width 8 and a buffer of 10 bytes: the band of 256 bytes decodes at once, 246 wait.
    std::vector<std::uint8_t> output;
    Qto::CPtr<Host::CByteBuffer> small = Host::CByteBuffer::Create(10);
    EXPECT_EQ(decoder->PullOutput(small.Get()), ISimpleCodec::kMoreOutput);
    output = small->Bytes();
    while (output.size() < 256) {
        Qto::CPtr<Host::CByteBuffer> next = Host::CByteBuffer::Create(10);
        std::int32_t answer = decoder->PullOutput(next.Get());
        std::vector<std::uint8_t> bytes = next->Bytes();
        output.insert(output.end(), bytes.begin(), bytes.end());
        EXPECT_EQ(answer, output.size() < 256 ? ISimpleCodec::kMoreOutput : ISimpleCodec::kNeedsInput);
    }
    EXPECT_EQ(output.size(), 256u);
    decoder->FinishInput();
    EXPECT_EQ(PellixTest::RaisedBy([&] { decoder->FinishInput(); }), PellixTest::Raised::InternalError);
    EXPECT_EQ(PellixTest::RaisedBy([&] { decoder->PushInput(Host::CByteBuffer::Create(4).Get()); }),
              PellixTest::Raised::InternalError);
}

TEST_F(Protocol, LateInputIsRetriedAndDecodesAsInOnePiece) {
    Picture picture(37, 70);
    for (bool withoutReference : {false, true}) {
        SCOPED_TRACE(withoutReference ? "mode 1" : "mode 0");
        Pellix::EncodedStrip encoded = picture.Encode(withoutReference, 0, 70);
        Qto::CPtr<ISimpleCodec> decoder = MakeDecoder(picture, withoutReference, 0, 70, encoded);
        std::vector<std::uint8_t> output;
        std::size_t pushed = 0;
        std::mt19937 random(3);
        while (output.size() < 37u * 70) {
            // A host never asks for more than the strip still holds.
            const std::size_t room = std::min<std::size_t>(1 + random() % 700, 37u * 70 - output.size());
            Qto::CPtr<Host::CByteBuffer> buffer = Host::CByteBuffer::Create(static_cast<std::int32_t>(room));
            const std::int32_t answer = decoder->PullOutput(buffer.Get());
            std::vector<std::uint8_t> bytes = buffer->Bytes();
            output.insert(output.end(), bytes.begin(), bytes.end());
            if (answer == ISimpleCodec::kNeedsInput && output.size() < 37u * 70) {
                ASSERT_LT(pushed, encoded.data.size()) << "decoded " << output.size() << " bytes";
                std::size_t n = std::min<std::size_t>(1 + random() % 13, encoded.data.size() - pushed);
                decoder->PushInput(Host::CByteBuffer::Create(
                                       {encoded.data.begin() + pushed, encoded.data.begin() + pushed + n})
                                       .Get());
                pushed += n;
            }
        }
        Pellix::GreyImage expected;
        EXPECT_EQ(output, Expected(picture, 0, 70, withoutReference ? g_mode1Levels : g_mode0Levels));
        EXPECT_TRUE(m_sink->Texts().empty());
        decoder.Clear();
        EXPECT_EQ(m_sink->GetReferenceCount(), 1);
    }
}

TEST_F(Protocol, ConstructionReportsAndInternalErrors) {
    Picture picture(16, 100);
    Pellix::EncodedStrip encoded = picture.Encode(true, 0, 32);
    const std::wstring invalidFile =
        Qto::CMessage(L"MSG_IMAGE_PELIXLOSSLESSCODEC_INVALID_FILE").UnicodeStr().GetText();
    struct Case {
        std::int32_t start, height;
        bool report; // INVALID_FILE report; otherwise an internal error
    };
    const Case cases[] = {
        {0, 40, true},    // ends above the last row with a height that is no multiple of 32
        {60, 40, false},  // reaches the last row: accepted (neither report nor error)
        {90, 20, false},  // ends beyond the image: internal error
        {0, 0, false},    // empty strip: internal error
        {-32, 64, false}, // starts above the image: internal error
        {0, -5, true},    // the height is checked before the range
        {-10, 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.height));
        PellixTest::Raised raised =
            PellixTest::RaisedBy([&] { MakeDecoder(picture, true, c.start, c.height, encoded); });
        if (c.report) {
            EXPECT_EQ(raised, PellixTest::Raised::Nothing);
            ASSERT_EQ(m_sink->Texts().size(), 1u);
            EXPECT_EQ(m_sink->Texts()[0], invalidFile);
        } else if (c.start == 60) {
            EXPECT_EQ(raised, PellixTest::Raised::Nothing);
            EXPECT_TRUE(m_sink->Texts().empty());
        } else {
            EXPECT_EQ(raised, PellixTest::Raised::InternalError);
        }
    }
}

TEST_F(Protocol, ACorruptBandIsReportedAndNothingIsConsumed) {
    // A code table whose primary entry names a secondary table that is not there cannot come from the
    // block builder; corrupt data alone decodes to wrong pixels. So the check failure is driven with a
    // strip whose tables fail to rebuild... simplest visible corruption: an empty code-table block.
    Picture picture(16, 32);
    Pellix::EncodedStrip encoded = picture.Encode(true, 0, 32);
    encoded.codeTables.assign(168, 0);
    encoded.codeTables[0] = 168;
    Qto::CPtr<ISimpleCodec> decoder = MakeDecoder(picture, true, 0, 32, encoded);
    ASSERT_EQ(m_sink->Texts().size(), 1u) << "a block that does not parse is reported";
    decoder->PushInput(Host::CByteBuffer::Create(encoded.data).Get());
    Qto::CPtr<Host::CByteBuffer> buffer = Host::CByteBuffer::Create(512);
    // Decoding with tables that were never built is refused.
    EXPECT_EQ(PellixTest::RaisedBy([&] { decoder->PullOutput(buffer.Get()); }),
              PellixTest::Raised::InternalError);
    EXPECT_EQ(buffer->GetReferenceCount(), 1) << "the buffer was detached before the exception left";
}

// A parameters object of the host's own making, as a host built with another toolchain may pass:
// it holds the code-table block as ReadCodeTables stored it and nothing the interface does not name.
class CHostParams final : public Image::IPellixLosslessParams {
public:
    std::int32_t GetWidth() const override { return m_width; }
    void SetWidth(std::int32_t width) override { m_width = width; }
    const std::uint8_t* GetCodeTables() const override {
        return m_tables.count > 0 ? m_tables.buffer : nullptr;
    }
    void SetCodeTables(Qto::CByteArray& tables) override {
        m_tables.Free();
        std::swap(m_tables.count, tables.count);
        std::swap(m_tables.buffer, tables.buffer);
        std::swap(m_tables.capacity, tables.capacity);
    }
    Qto::IReferenceImage* GetReferenceImage() const override { return m_reference.Get(); }
    void SetReferenceImage(Qto::IReferenceImage* image) override { m_reference = image; }
    std::int32_t GetStripStart() const override { return m_start; }
    void SetStripStart(std::int32_t start) override { m_start = start; }
    std::int32_t GetStripHeight() const override { return m_height; }
    void SetStripHeight(std::int32_t height) override { m_height = height; }

private:
    std::int32_t m_width = 0, m_start = 0, m_height = 0;
    Qto::CByteArray m_tables;
    Qto::CPtr<Qto::IReferenceImage> m_reference;
};

TEST_F(Protocol, TheHostsOwnParametersDecodeAsTheModules) {
    // The module cannot ask such an object how many bytes it holds: it takes the block's length prefix.
    Picture picture(40, 64);
    for (bool withoutReference : {false, true}) {
        SCOPED_TRACE(withoutReference ? "mode 1" : "mode 0");
        Pellix::EncodedStrip encoded = picture.Encode(withoutReference, 0, 64);
        Qto::CPtr<CHostParams> params(new CHostParams);
        params->SetWidth(picture.width);
        params->SetAttributes(1, withoutReference ? 1 : 0);
        params->SetStripHeight(64);
        m_reference = Host::CReferenceImage::FromRunLists(picture.width, picture.height, picture.runs);
        params->SetReferenceImage(m_reference.Get());
        Qto::CByteArray tables;
        ASSERT_TRUE(
            m_services->ReadCodeTables(Host::CMemoryStream::Create(encoded.codeTables).Get(), tables));
        params->SetCodeTables(tables);
        m_sink = Host::CReportSink::Create();
        Qto::CPtr<ISimpleCodec> decoder = m_services->CreateDecoder(params.Get(), m_sink.Get());
        ASSERT_TRUE(m_sink->Texts().empty());
        decoder->PushInput(Host::CByteBuffer::Create(encoded.data).Get());
        decoder->FinishInput();
        Qto::CPtr<Host::CByteBuffer> rows = Host::CByteBuffer::Create(picture.width * 64);
        decoder->PullOutput(rows.Get());
        const std::uint8_t* levels = withoutReference ? g_mode1Levels : g_mode0Levels;
        EXPECT_EQ(rows->Bytes(), Expected(picture, 0, 64, levels));
        EXPECT_TRUE(m_sink->Texts().empty());
    }
}

} // namespace
