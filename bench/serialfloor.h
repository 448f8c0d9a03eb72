// The serial floor: the least work per pixel that this format's bit stream allows, to set the row
// decoders' speed against. Over the same compressed bytes and the same decode tables as the decoder
// (each band's tables built beforehand from the codes the decoder used), a stripped loop does only
// the chain that every pixel depends on: primary lookup, secondary lookup for long codes, shift and
// refill, the escape, the symbol count, the predictor and the output byte. No band set-up, no code
// rebuild, no end-of-input tests (the data is padded), no row classification (mode 0 replays the
// decoder's segments, computed beforehand).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "benchencoding.h"
#include "benchimage.h"
#include "coredecode.h"

namespace Bench {

enum class FloorReader {
    Bits32Refill16,     // the format's reader: a 32-bit buffer topped up one 16-bit word at a time
    Bits64Refill8Bytes, // a 64-bit buffer topped up before every pixel with one unaligned 8-byte load
};

const char* FloorReaderName(FloorReader reader);

class CSerialFloor {
public:
    // `bands` as CCoreDecodeJob::RecordBands gives them for the same image and encoding.
    CSerialFloor(const BenchImage& image, const EncodedImage& encoded, const std::vector<BandRecord>& bands);
    ~CSerialFloor();
    CSerialFloor(const CSerialFloor&) = delete;
    CSerialFloor& operator=(const CSerialFloor&) = delete;

    void Run(FloorReader reader);
    const std::vector<std::uint8_t>& Output() const noexcept { return m_output; }

private:
    struct Band;
    template <class Bits> void RunBands();
    template <class Bits> void RunBandWithoutReference(const Band& band, std::uint8_t* out);
    template <class Bits> void RunBandWithReference(const Band& band, std::uint8_t* out);

    std::int32_t m_width;
    bool m_withoutReference;
    std::vector<std::uint8_t> m_data; // the strip's data and a zero tail for the readers' look-ahead
    std::vector<std::unique_ptr<Band>> m_bands;
    std::vector<std::uint8_t> m_output;
};

} // namespace Bench
