// CPellixLosslessDecoder: construction with its checks and reports, and the codec protocol.
#include "pellixlosslessdecoder.h"

#include "huffmancodetable.h"
#include "messages.h"
#include "pellixlosslessparams.h"
#include "pellixlosslessservices.h"

namespace Image {

namespace {
// The bytes held for the code-table block. The interface has no operation for it: the parameters
// class of this module knows its array's count; an object of another implementation holds the
// block as ReadCodeTables stores it, whose first four bytes give its length (never more than
// ReadCodeTables accepts).
std::int32_t CodeTablesByteCount(const IPellixLosslessParams& parameters, const std::uint8_t* block) {
    if (const auto* own = dynamic_cast<const CPellixLosslessParams*>(&parameters))
        return own->GetCodeTablesCount();
    constexpr std::uint32_t kLongest = CPellixLosslessServices::kMaxCodeTablesLength;
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | block[i];
    return static_cast<std::int32_t>(length > kLongest ? kLongest : length);
}
} // namespace

CPellixLosslessDecoder::CPellixLosslessDecoder(IPellixLosslessParams* parameters,
                                               Qto::IReportSink* reportSink)
    : m_parameters(parameters), m_reportSink(reportSink) {
    Construct();
}

// Members go in reverse order of declaration; the Huffman decoder first.
CPellixLosslessDecoder::~CPellixLosslessDecoder() = default;

void CPellixLosslessDecoder::Construct() {
    Qto::Require(m_parameters && m_reportSink);
    m_width = m_parameters->GetWidth();
    Qto::Require(m_width > 0);
    m_referenceImage = m_parameters->GetReferenceImage();
    Qto::Require(static_cast<bool>(m_referenceImage));
    Qto::Require(m_referenceImage->GetPlaneCount() == 0);
    {
        Qto::CPtr<Qto::IImageSize> size = m_referenceImage->GetSize();
        Qto::Require(size->GetWidth() == m_width);
        m_imageHeight = size->GetHeight();
    }
    m_withoutReference = (m_parameters->GetAttributes() & kAttributeWithoutReference) != 0;

    const std::int32_t stripHeight = m_parameters->GetStripHeight();
    m_stripStart = m_currentRow = m_parameters->GetStripStart();
    // The sum is taken in 64 bits: a strip end beyond the int32 range cannot lie inside any image.
    const std::int64_t stripEnd = static_cast<std::int64_t>(m_stripStart) + stripHeight;
    Qto::Require(stripEnd >= INT32_MIN && stripEnd <= INT32_MAX);
    m_stripEnd = static_cast<std::int32_t>(stripEnd);

    // Only a strip that reaches the image's last row may end with a short band.
    if (m_stripEnd < m_imageHeight && stripHeight % kBandRows != 0) {
        Report(PellixMessage::InvalidFile);
        return;
    }
    CollectReferenceRuns(*m_referenceImage, m_imageHeight, m_stripStart, m_stripEnd, m_referenceRuns);
    m_runsCollected = true;

    // The band buffer's size, in 64 bits, tells before anything is allocated for the rows whether a
    // band fits the 32-bit sizes of the arrays; rows too wide raise the memory exception here rather
    // than after the Huffman decoder has taken gigabytes for its lists.
    const std::int64_t bandBytes = static_cast<std::int64_t>(m_width) * kBandRows;
    if (bandBytes > INT32_MAX) Qto::ThrowMemoryException();
    m_huffmanDecoder = std::make_unique<CHuffmanDecoder>(m_width, m_withoutReference);
    // A band whose input arrives in pieces goes on where its last attempt stopped.
    m_huffmanDecoder->SetBandAttempts(m_bandAttempts);
    m_bandBuffer.Reserve(bandBytes);

    CHuffmanCodeSet codeSet;
    const std::uint8_t* block = m_parameters->GetCodeTables();
    if (block == nullptr || !ParseCodeTables(block, CodeTablesByteCount(*m_parameters, block), codeSet)) {
        Report(PellixMessage::InvalidFile);
        return;
    }
    if (!m_huffmanDecoder->BuildDecodeTables(codeSet)) {
        Report(PellixMessage::InvalidFile);
        return;
    }
    m_tablesUsable = true;
}

void CPellixLosslessDecoder::Report(PellixMessage message) {
    ReportText(GetPellixMessage(message).UnicodeStr());
}

void CPellixLosslessDecoder::ReportText(const Qto::CUnicodeString& text) {
    m_reportSink->Report(text);
}

void CPellixLosslessDecoder::PushInput(Qto::IByteBuffer* chunk) {
    m_inputQueue.AppendChunk(chunk);
}

void CPellixLosslessDecoder::FinishInput() {
    m_inputQueue.MarkEndOfInput();
}

std::int32_t CPellixLosslessDecoder::PullOutput(Qto::IByteBuffer* buffer) {
    m_outputQueue.AttachBuffer(buffer);
    std::int32_t result;
    try {
        DecodeBands();
        if (m_outputQueue.HasPendingOutput() ||
            (m_outputQueue.IsBufferFull() && m_inputQueue.GetUnreadCount() > 0))
            result = kMoreOutput;
        else
            result = m_inputQueue.IsEndOfInput() ? kFinished : kNeedsInput;
    } catch (...) {
        // Whatever left the call, a framework exception or one of a host's own (its report sink may
        // throw anything): the bytes placed so far stay committed to the host's buffer.
        DetachAfterFailure();
        throw;
    }
    m_outputQueue.DetachBuffer();
    return result;
}

// Inside the handler of the first exception, which goes on to the host: a second one from the
// buffer's own calls is ended here, so that neither exception object is lost. The buffer is let go
// either way.
void CPellixLosslessDecoder::DetachAfterFailure() noexcept {
    try {
        m_outputQueue.DetachBuffer();
    } catch (Qto::CException* second) {
        second->Delete();
    } catch (...) {
    }
}

} // namespace Image
