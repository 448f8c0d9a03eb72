// The band driver of CPellixLosslessDecoder: bands of 32 rows offered to the row decoders, their rows
// written to the output queue, and the codes rebuilt after every band that leaves the strip unfinished.
// A memory exception anywhere leaves a state from which the next call goes on exactly: a band is
// committed only once its write cannot fail, and an interrupted rebuild is started again.
#include <cstring>

#include "coderebuild.h"
#include "huffmancodetable.h"
#include "messages.h"
#include "pellixlosslessdecoder.h"

namespace Image {

void CPellixLosslessDecoder::DecodeBands() {
    for (;;) {
        if (m_outputQueue.HasPendingOutput() || m_outputQueue.IsBufferFull()) return;
        if (m_currentRow >= m_stripEnd) Report(PellixMessage::InvalidStripSize);
        if (m_rebuildPending) RebuildCodes();

        const std::int32_t firstRow = m_currentRow;
        try {
            if (!DecodeBand()) return;
        } catch (Qto::CCheckException* failure) {
            // Corrupt data: its text goes to the sink; nothing was consumed, and the empty write below
            // ends the call.
            Qto::CUnicodeString text = failure->GetText();
            failure->Delete();
            ReportText(text);
        }
        if (m_currentRow > m_stripEnd) Report(PellixMessage::InvalidStripSize);

        const std::int64_t bytes = static_cast<std::int64_t>(m_currentRow - firstRow) * m_width;
        Qto::Require(bytes <= INT32_MAX);
        if (m_bandInHostBuffer && bytes > 0)
            m_outputQueue.CommitDirect(static_cast<std::int32_t>(bytes));
        else
            m_outputQueue.Write(m_bandBuffer.Data(), static_cast<std::int32_t>(bytes));
        if (m_currentRow >= m_stripEnd) continue;
        RebuildCodes();
    }
}

bool CPellixLosslessDecoder::DecodeBand() {
    return m_withoutReference ? DecodeBandWithoutReference() : DecodeBandWithReference();
}

std::int32_t CPellixLosslessDecoder::PrepareBandAttempt(const std::uint8_t*& input, std::int32_t& offered) {
    std::int32_t unread = 0;
    input = m_inputQueue.GetUnreadData(unread);
    offered = unread & ~1; // whole 16-bit words only
    if (offered == 0) return 0;

    const std::int32_t bandEnd =
        m_stripEnd - m_currentRow > kBandRows ? m_currentRow + kBandRows : m_stripEnd;
    const std::int32_t bandRows = bandEnd - m_currentRow;
    Qto::Require(bandRows == kBandRows || m_stripEnd == m_imageHeight);
    Qto::Require(bandRows >= 1);
    Qto::Require(m_huffmanDecoder != nullptr);
    // Never decode with tables that were not completely built.
    Qto::Require(m_tablesUsable);
    m_huffmanDecoder->SetInputFinished(m_inputQueue.IsEndOfInput());
    return bandRows;
}

// Where a band attempt's rows go: straight into the host's buffer when it has room for all of them,
// which saves copying them there; otherwise into the band buffer, whose rows the output queue copies.
// An attempt in the host's buffer that runs out of input is not resumed there (the host may change
// that memory before its next call): the band's later attempts use the band buffer.
CBandOutput CPellixLosslessDecoder::BandOutput(std::int32_t bandRows) {
    const std::int64_t capacity = static_cast<std::int64_t>(bandRows) * m_width;
    Qto::Require(capacity <= m_bandBuffer.Capacity());
    const auto bytes = static_cast<std::int32_t>(capacity);
    std::uint8_t* direct = m_bandLeftHostBuffer ? nullptr : m_outputQueue.DirectRoom(bytes);
    m_bandInHostBuffer = direct != nullptr;
    return CBandOutput{m_bandInHostBuffer ? direct : m_bandBuffer.Data(), bytes};
}

bool CPellixLosslessDecoder::FinishBandAttempt(bool decoded, std::int32_t consumed, std::int32_t produced) {
    if (!decoded) {
        // Too little input: the next attempt goes on where this one stopped, unless it stopped in
        // the host's buffer.
        if (m_bandInHostBuffer) {
            m_huffmanDecoder->SetBandAttempts(m_bandAttempts); // drops what the attempt kept
            m_bandLeftHostBuffer = true;
        }
        return false;
    }
    Qto::Require(produced % m_width == 0);
    const std::int32_t rows = produced / m_width;
    Qto::Require(rows >= 1 && rows <= kBandRows);
    // Room for the band's write comes before the band is committed: if it cannot be had, the band
    // stays undecoded for the next call instead of losing rows that were never written.
    m_outputQueue.ReserveRoom(produced);
    m_inputQueue.Consume(consumed);
    m_currentRow += rows;
    m_bandLeftHostBuffer = false;
    return true;
}

bool CPellixLosslessDecoder::DecodeBandWithoutReference() {
    const std::uint8_t* input = nullptr;
    std::int32_t offered = 0;
    const std::int32_t bandRows = PrepareBandAttempt(input, offered);
    if (bandRows == 0) return false;

    const CBandOutput output = BandOutput(bandRows);
    if (m_huffmanDecoder->KeptAttemptMustWait(output.buffer, output.capacity, nullptr, offered,
                                              output.capacity))
        return false;
    CBandResult result;
    const bool decoded =
        m_huffmanDecoder->DecodeRowsWithoutReference(CBandInput{input, offered}, output, result);
    return FinishBandAttempt(decoded, result.consumed, result.produced);
}

bool CPellixLosslessDecoder::DecodeBandWithReference() {
    const std::uint8_t* input = nullptr;
    std::int32_t offered = 0;
    const std::int32_t bandRows = PrepareBandAttempt(input, offered);
    if (bandRows == 0) return false;
    Qto::Require(m_runsCollected);

    // The lists of the band's rows and of the row below follow each other in the reference runs.
    const std::int32_t row = m_currentRow - m_stripStart;
    Qto::Require(row >= 0 && row < m_referenceRuns.rowStarts.Count());
    const std::int32_t first = m_referenceRuns.rowStarts[row];
    const std::int32_t* runs = m_referenceRuns.runs.Data();
    const std::int32_t* rowAbove = row > 0 ? runs + m_referenceRuns.rowStarts[row - 1] : nullptr;

    // The band decodes at least the rows that have lists past the row below: the lists may run out first.
    const CBandOutput output = BandOutput(bandRows);
    const std::int32_t listedRows = m_referenceRuns.rowStarts.Count() - row - 1;
    const std::int64_t bandPixels =
        static_cast<std::int64_t>(listedRows < bandRows ? listedRows : bandRows) * m_width;
    if (m_huffmanDecoder->KeptAttemptMustWait(output.buffer, output.capacity, runs + first, offered,
                                              bandPixels))
        return false;
    CBandResult result;
    const bool decoded = m_huffmanDecoder->DecodeRowsWithReference(
        CBandInput{input, offered}, CBandRuns{runs + first, m_referenceRuns.runs.Count() - first, rowAbove},
        output, result);
    return FinishBandAttempt(decoded, result.consumed, result.produced);
}

void CPellixLosslessDecoder::RebuildCodes() {
    // Pending until it completes: an internal error here recurs on every later pass.
    m_rebuildPending = true;
    Qto::Require(m_currentRow % kBandRows == 0);
    CHuffmanCodeSet codeSet;
    Qto::Require(m_huffmanDecoder != nullptr);
    // The rebuild turns the band's counts into weights in place; if it raises, the counts are put back
    // so that the next pass rebuilds from the same statistics.
    auto& counts = m_huffmanDecoder->Counts();
    std::int32_t saved[kContextCount][kSymbolCount];
    std::memcpy(saved, counts, sizeof saved);
    bool built = false;
    try {
        RebuildCodeSet(*m_huffmanDecoder, codeSet);
        built = m_huffmanDecoder->BuildDecodeTables(codeSet);
    } catch (...) {
        std::memcpy(counts, saved, sizeof saved);
        throw;
    }
    m_rebuildPending = false;
    if (!built) {
        m_tablesUsable = false;
        Report(PellixMessage::InvalidFile);
    }
}

} // namespace Image
