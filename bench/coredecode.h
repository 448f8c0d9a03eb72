// Decoding a benchmark image directly through the codec's core, as the band driver does but without
// the module, the streaming protocol or the queues: one CHuffmanDecoder, each band of 32 rows decoded
// in place into the image, the codes rebuilt after every band but the last. This is the path to
// profile the row decoders on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "allocationmeter.h"
#include "benchencoding.h"
#include "benchimage.h"
#include "huffmancodetable.h"

namespace Bench {

// One band as the core decoded it: where its data starts, its rows, and the codes it was decoded with.
struct BandRecord {
    std::size_t dataOffset = 0;
    std::size_t dataBytes = 0;
    std::int32_t firstRow = 0;
    std::int32_t rows = 0;
    Image::CHuffmanCodeSet codes;
};

class CCoreDecodeJob {
public:
    // Parses the code-table block and lays the mask's run lists back to back as the decoder object
    // keeps them. Throws std::runtime_error when the block does not parse.
    CCoreDecodeJob(const BenchImage& image, const EncodedImage& encoded);

    // One decode, the Huffman decoder's construction included. Throws std::runtime_error when a band
    // does not decode.
    void Decode();
    // The same decode, measuring framework memory and telling band attempts' allocations apart.
    DecodeFootprint DecodeMeasured();
    // The same decode, keeping each band's codes and data offset (for the serial floor).
    std::vector<BandRecord> RecordBands();

    const std::vector<std::uint8_t>& Output() const noexcept { return m_output; }

private:
    template <class Observer> void DecodeBands(Observer& observer);

    std::int32_t m_width;
    std::int32_t m_height;
    bool m_withoutReference;
    const std::vector<std::uint8_t>& m_data;
    Image::CHuffmanCodeSet m_firstCodes;
    std::vector<std::int32_t> m_runs;      // every row's run list with its end mark, back to back
    std::vector<std::int32_t> m_rowStarts; // index of each row's list in m_runs
    std::vector<std::uint8_t> m_output;
};

} // namespace Bench
