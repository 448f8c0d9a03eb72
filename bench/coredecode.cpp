// The core decode job: the band loop over CHuffmanDecoder.
#include "coredecode.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

#include "frameworkguard.h"
#include "huffmandecoder.h"
#include "quarto/memory.h"

namespace Bench {

namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("core decode: " + what);
}

// Hooks of the band loop; the plain decode uses these empty ones, which the compiler drops.
struct NoObserver {
    // None of these is virtual. An observer derives from this struct and hides the hooks it needs,
    // and DecodeBands, being a template, calls the hidden versions directly. It works only if the
    // observer is passed as its own type, not as a NoObserver reference.
    void BeforeBand(const Image::CHuffmanDecoder&, std::size_t, std::int32_t, std::int32_t) {}
    void AfterBand(std::size_t) {}
    void AfterRebuild() {}
};

} // namespace

CCoreDecodeJob::CCoreDecodeJob(const BenchImage& image, const EncodedImage& encoded)
    : m_width(image.width), m_height(image.height), m_withoutReference(encoded.mode == 1),
      m_data(encoded.strip.data), m_output(static_cast<std::size_t>(image.PixelCount())) {
    const auto& block = encoded.strip.codeTables;
    if (!Image::ParseCodeTables(block.data(), static_cast<std::int32_t>(block.size()), m_firstCodes))
        Fail("the code-table block does not parse");
    for (const auto& list : image.runLists) {
        // Joins the rows' run lists into one array and notes where each row begins. Lists of 3, 2
        // and 4 runs give row starts 0, 3 and 5.
        m_rowStarts.push_back(static_cast<std::int32_t>(m_runs.size()));
        m_runs.insert(m_runs.end(), list.begin(), list.end());
    }
}

// Decodes the bands strictly in order with a single decoder, since the codes of each later band
// are rebuilt from the decoder's state after the band before. A band cannot be decoded by itself
// without its recorded codes. Any failure throws, so a normal return means that m_output is
// filled.
template <class Observer> void CCoreDecodeJob::DecodeBands(Observer& observer) {
    GuardFramework("core decode", [&] {
        std::unique_ptr<Image::CHuffmanDecoder> decoder(
            new Image::CHuffmanDecoder(m_width, m_withoutReference));
        if (!decoder->BuildDecodeTables(m_firstCodes)) Fail("the first band's decode tables do not build");
        std::size_t offset = 0;
        Image::CHuffmanCodeSet codes;
        for (std::int32_t row = 0; row < m_height; row += Pellix::kBandRows) {
            // The last band may be shorter: if kBandRows were 8, a height of 20 would give bands
            // of 8, 8 and 4 rows.
            const std::int32_t rows = std::min(Pellix::kBandRows, m_height - row);
            // Rounded down to an even number of bytes: 101 bytes left offer 100, and a single byte
            // left offers 0, which counts as the end of the data.
            const std::int32_t offered =
                static_cast<std::int32_t>((m_data.size() - offset) & ~std::size_t(1));
            if (offered <= 0) Fail("the data ends before row " + std::to_string(row));
            const std::int32_t capacity = rows * m_width;
            // Row is widened before the multiplication, so the offset is not computed in 32 bits.
            std::uint8_t* band = m_output.data() + std::size_t(row) * m_width;
            Image::CBandResult result;
            observer.BeforeBand(*decoder, offset, row, rows);
            const Image::CBandInput input{m_data.data() + offset, offered};
            // Only the chosen call evaluates its arguments, so m_rowStarts is not read without a
            // reference. With one, the decoder gets the runs from this band's first row to the end
            // of the image, plus the row above, which is null for the first band.
            const bool decoded = m_withoutReference
                                     ? decoder->DecodeRowsWithoutReference(input, {band, capacity}, result)
                                     : decoder->DecodeRowsWithReference(
                                           input,
                                           {m_runs.data() + m_rowStarts[row],
                                            static_cast<std::int32_t>(m_runs.size()) - m_rowStarts[row],
                                            row > 0 ? m_runs.data() + m_rowStarts[row - 1] : nullptr},
                                           {band, capacity}, result);
            const std::int32_t consumed = result.consumed, produced = result.produced;
            // A band that decodes without error but gives fewer pixels than its rows need is a
            // failure too.
            if (!decoded || produced != capacity)
                Fail("the band at row " + std::to_string(row) + " does not decode");
            observer.AfterBand(static_cast<std::size_t>(consumed));
            offset += static_cast<std::size_t>(consumed);
            // Leaves before the rebuild, since no band would use the new codes. AfterRebuild is
            // thus called once less often than AfterBand.
            if (row + rows >= m_height) break;
            Image::RebuildCodeSet(*decoder, codes);
            if (!decoder->BuildDecodeTables(codes)) Fail("rebuilt codes do not build");
            observer.AfterRebuild();
        }
        return 0;
    });
}

void CCoreDecodeJob::Decode() {
    NoObserver observer;
    DecodeBands(observer);
}

DecodeFootprint CCoreDecodeJob::DecodeMeasured() {
    struct Meter : NoObserver {
        // Stays -1 until the first band begins, because 0 could be a real allocation count.
        std::int64_t firstBandStart = -1; // before it: the decoder's construction and first tables
        std::int64_t bandStart = 0;
        std::int64_t inBands = 0;
        std::int32_t bands = 0;
        void BeforeBand(const Image::CHuffmanDecoder&, std::size_t, std::int32_t, std::int32_t) {
            // NotePeak runs before the count is read here and after it is read in AfterBand, so
            // anything it allocates itself stays out of inBands.
            NotePeak();
            bandStart = Qto::GetAllocationCount();
            if (firstBandStart < 0) firstBandStart = bandStart;
        }
        void AfterBand(std::size_t) {
            inBands += Qto::GetAllocationCount() - bandStart;
            ++bands;
            NotePeak();
        }
        void AfterRebuild() { NotePeak(); }
    } meter;
    DecodeFootprint footprint;
    // Started before DecodeBands, so the peak includes the decoder and its first tables.
    StartPeakMeasurement();
    const std::int64_t atStart = Qto::GetAllocationCount();
    DecodeBands(meter);
    StopPeakMeasurement();
    footprint.peakBlocks = PeakBlocksSinceStart();
    footprint.peakBytes = PeakBytesSinceStart();
    footprint.constructionAllocations = meter.firstBandStart - atStart;
    // Covers everything from the first band on, rebuilds included, while inBands leaves those out.
    // With counts of 100 at the start, 130 at the first band and 148 at the end, construction has
    // 30 and decoding 18; if two bands took 5 each, inBands is 10.
    footprint.decodingAllocations = Qto::GetAllocationCount() - meter.firstBandStart;
    footprint.bandAttemptAllocations = meter.inBands;
    footprint.bands = meter.bands;
    return footprint;
}

// Runs a whole decode, which also rewrites m_output, and keeps for each band what is needed to
// decode it separately.
std::vector<BandRecord> CCoreDecodeJob::RecordBands() {
    struct Recorder : NoObserver {
        std::vector<BandRecord> bands;
        void BeforeBand(const Image::CHuffmanDecoder& decoder, std::size_t offset, std::int32_t row,
                        std::int32_t rows) {
            BandRecord record;
            record.dataOffset = offset;
            record.firstRow = row;
            record.rows = rows;
            // Taken before the band is decoded, while the decoder still has this band's codes; the
            // rebuild afterwards replaces them.
            record.codes = decoder.CodeSet();
            bands.push_back(record);
        }
        // The length is known only now. DecodeBands calls BeforeBand first for each band, so
        // back() is this band's record. If the first band takes 40 bytes, the second record has
        // dataOffset 40.
        void AfterBand(std::size_t consumed) { bands.back().dataBytes = consumed; }
    } recorder;
    DecodeBands(recorder);
    // A member of a local object is not moved implicitly on return, so without std::move the
    // records would be copied.
    return std::move(recorder.bands);
}

} // namespace Bench
