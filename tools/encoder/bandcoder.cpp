// The band coder. The decoder's per-pixel update is mirrored exactly: predicted level P_k >> s_k,
// symbol = (level - predicted) mod 64, then P_k = P_k - predicted + level; predictors are seeded from
// the header bytes at each band start, context 2 from byte 0. Codes do not influence the predictors,
// so a band's symbols are computed first and its codes after.
#include "encoder/bandcoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "encoder/codetablewriter.h"
#include "coderebuild.h"
#include "pellixlossless/pellixformat.h"

namespace Pellix {
namespace {

// The decoder's band reset: P0 = b0 x 4, P1 = b1 x 4, P2 = b0 x 128, P3 = b3 x 128.
void SeedPredictors(const std::uint8_t (&header)[Image::kContextCount],
                    std::uint32_t (&predictors)[Image::kContextCount]) {
    predictors[0] = std::uint32_t(header[0]) << Image::kLevelShift[0];
    predictors[1] = std::uint32_t(header[1]) << Image::kLevelShift[1];
    predictors[2] = std::uint32_t(header[0]) << Image::kLevelShift[2];
    predictors[3] = std::uint32_t(header[3]) << Image::kLevelShift[3];
}

// The mean level of each context's pixels in the band (0 where a context has none).
void MeanLevels(std::span<const CodedPixel> pixels, std::int32_t (&means)[Image::kContextCount],
                std::int64_t (&counts)[Image::kContextCount]) {
    std::int64_t sums[Image::kContextCount] = {};
    std::fill(std::begin(counts), std::end(counts), 0);
    for (const CodedPixel& pixel : pixels) {
        if (pixel.level == kJunctionLevel) continue;
        sums[pixel.context] += pixel.level;
        ++counts[pixel.context];
    }
    for (std::int32_t k = 0; k < Image::kContextCount; ++k) {
        means[k] = counts[k] == 0 ? 0 : std::int32_t((sums[k] + counts[k] / 2) / counts[k]);
    }
}

// Header bytes of the first band. Byte 0 seeds both run contexts; the slow run-edge context gains more
// from a good seed than the run interior, which follows the data within a few pixels.
void ChooseHeaderBytes(std::span<const CodedPixel> pixels, bool withoutReference,
                       std::uint8_t (&header)[Image::kContextCount]) {
    std::int32_t means[Image::kContextCount];
    std::int64_t counts[Image::kContextCount];
    MeanLevels(pixels, means, counts);
    if (withoutReference) {
        header[0] = header[2] = header[3] = 0;
        header[1] = std::uint8_t(means[1]);
        return;
    }
    header[0] = std::uint8_t(counts[2] > 0 ? means[2] : means[0]);
    header[1] = std::uint8_t(means[1]);
    header[2] = header[0]; // not read by the decoder
    header[3] = std::uint8_t(means[3]);
}

void CheckPixel(const CodedPixel& pixel, bool withoutReference) {
    if (pixel.context >= Image::kContextCount || (withoutReference && pixel.context != 1)) {
        throw std::invalid_argument("band coder: pixel context out of range for the mode");
    }
    if (pixel.level != kJunctionLevel && (pixel.level < 0 || pixel.level > 63)) {
        throw std::invalid_argument("band coder: level outside 0..63");
    }
}

// An escaped symbol goes out as the escape codeword and six bits of the symbol, bit 0 first; a symbol
// is escaped when its entry equals the escape entry in code and length, as the decode table sees it.
void WriteSymbol(CBitWriter& writer, const Image::CHuffmanEncodeTable& table, std::uint8_t symbol) {
    const Image::CHuffmanCode entry = table.entries[symbol];
    if (entry == table.escape) {
        writer.PutCode(table.escape);
        writer.PutBits(symbol, Image::kEscapeBits);
        return;
    }
    if (entry.length == 0) throw std::logic_error("band coder: symbol without a code");
    writer.PutCode(entry);
}

} // namespace

void CBandCoder::CodeBand(std::span<const CodedPixel> pixels) {
    if (pixels.empty()) throw std::invalid_argument("band coder: empty band");
    for (const CodedPixel& pixel : pixels) CheckPixel(pixel, m_withoutReference);
    if (m_firstBand && m_firstBandHeader) {
        std::copy(m_firstBandHeader->begin(), m_firstBandHeader->end(), m_codes.headerBytes);
    } else if (m_firstBand) {
        ChooseHeaderBytes(pixels, m_withoutReference, m_codes.headerBytes);
    }
    ComputeSymbols(pixels);
    if (m_firstBand) ChooseFirstBandCodes();
    WriteSymbols(pixels);
    m_writer.PadToWord();

    // The codes of the next band, exactly as the decoder rebuilds them after this band.
    Image::CHuffmanCodeSet next;
    Image::RebuildCodeSet(m_withoutReference, m_counts, m_predictors, next);
    m_codes = next;
}

void CBandCoder::ComputeSymbols(std::span<const CodedPixel> pixels) {
    std::memset(m_counts, 0, sizeof m_counts);
    SeedPredictors(m_codes.headerBytes, m_predictors);
    m_symbols.resize(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::int32_t k = pixels[i].context;
        std::uint32_t& predictor = m_predictors[k];
        const std::uint32_t shift = Image::kLevelShift[k];
        const std::uint32_t symbol = pixels[i].level == kJunctionLevel
                                         ? 0
                                         : Image::SymbolFor(predictor, std::uint32_t(pixels[i].level), shift);
        Image::NextLevel(predictor, symbol, shift);
        ++m_counts[k][symbol];
        m_symbols[i] = std::uint8_t(symbol);
    }
}

// The first band's codes from its own statistics (on a copy: the counts still feed the rebuild after
// the band), with the chosen header bytes. The block writer may replace oversized tables; the band is
// then coded with the replacements, which the block carries.
void CBandCoder::ChooseFirstBandCodes() {
    std::int32_t counts[Image::kContextCount][Image::kSymbolCount];
    std::memcpy(counts, m_counts, sizeof counts);
    Image::CHuffmanCodeSet first;
    Image::RebuildCodeSet(m_withoutReference, counts, m_predictors, first);
    std::memcpy(first.headerBytes, m_codes.headerBytes, sizeof first.headerBytes);
    m_codeTables = WriteCodeTables(first);
    m_codes = first;
    m_firstBand = false;
}

void CBandCoder::WriteSymbols(std::span<const CodedPixel> pixels) {
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        WriteSymbol(m_writer, m_codes.tables[pixels[i].context], m_symbols[i]);
    }
}

} // namespace Pellix
