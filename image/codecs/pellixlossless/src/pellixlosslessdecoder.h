// CPellixLosslessDecoder: the streaming codec object that decodes one strip of rows. Construction
// takes the whole configuration from the parameters; PullOutput runs the band driver.
#pragma once

#include <cstdint>
#include <memory>

#include "huffmandecoder.h"
#include "messages.h"
#include "pellixlossless/ipellixlosslessparams.h"
#include "quarto/hostobjects.h"
#include "quarto/object.h"
#include "quarto/pointerarray.h"
#include "referenceruns.h"
#include "toolset/codecbyteoutputqueue.h"
#include "toolset/codeccontinuousbyteinputqueue.h"
#include "toolset/isimplecodec.h"

namespace Image {

class CPellixLosslessDecoder final : public ISimpleCodec {
public:
    // Rows per band: the codes are rebuilt after every band.

    // Reports unusable parameters to the sink and stops early; raises for inconsistent ones.
    CPellixLosslessDecoder(IPellixLosslessParams* parameters, Qto::IReportSink* reportSink);
    ~CPellixLosslessDecoder() override;

    void PushInput(Qto::IByteBuffer* chunk) override;
    void FinishInput() override;
    std::int32_t PullOutput(Qto::IByteBuffer* buffer) override;

    // For tests and tools: the strip's progress and the state of construction.
    std::int32_t GetCurrentRow() const noexcept { return m_currentRow; }
    bool IsReadyToDecode() const noexcept { return m_tablesUsable; }
    // For tests: band attempts that start again from the band's first byte, the plain reference of the
    // resumed ones.
    void SetBandAttempts(BandAttempts attempts) noexcept {
        m_bandAttempts = attempts;
        if (m_huffmanDecoder) m_huffmanDecoder->SetBandAttempts(attempts);
    }

private:
    void Construct();
    void Report(PellixMessage message);
    void ReportText(const Qto::CUnicodeString& text);
    void DetachAfterFailure() noexcept;

    // The band driver.
    void DecodeBands();
    bool DecodeBand();
    bool DecodeBandWithReference();
    bool DecodeBandWithoutReference();
    void RebuildCodes();
    // Checks shared by both band attempts; answers the band's rows, or 0 when too little input.
    std::int32_t PrepareBandAttempt(const std::uint8_t*& input, std::int32_t& offered);
    bool FinishBandAttempt(bool decoded, std::int32_t consumed, std::int32_t produced);
    CBandOutput BandOutput(std::int32_t bandRows);

    Qto::CPtr<IPellixLosslessParams> m_parameters;
    Qto::CPtr<Qto::IReportSink> m_reportSink;
    CCodecContinuousByteInputQueue m_inputQueue;
    CCodecByteOutputQueue m_outputQueue;
    Qto::CGrowArray<std::uint8_t, 1> m_bandBuffer;
    CReferenceRuns m_referenceRuns;
    std::int32_t m_width = 0;
    std::int32_t m_imageHeight = 0;
    Qto::CPtr<Qto::IReferenceImage> m_referenceImage;
    bool m_withoutReference = false;
    std::int32_t m_stripStart = 0;
    std::int32_t m_stripEnd = 0;
    std::int32_t m_currentRow = 0;
    // Owned, so that a construction that raises after creating it still frees it.
    std::unique_ptr<CHuffmanDecoder> m_huffmanDecoder;
    // Set once the reference runs are collected and the decode tables completely built; cleared by a
    // failed rebuild. Band attempts refuse to run without it.
    bool m_runsCollected = false;
    bool m_tablesUsable = false;
    // A rebuild has started and not completed (an exception left it): the next pass runs it again
    // before any band, so that no band decodes with the codes of the band before.
    bool m_rebuildPending = false;
    BandAttempts m_bandAttempts = BandAttempts::Resume;
    // The current band attempt writes into the host's buffer, not the band buffer.
    bool m_bandInHostBuffer = false;
    // An attempt of the current band ran out of input in the host's buffer.
    bool m_bandLeftHostBuffer = false;
};

} // namespace Image
