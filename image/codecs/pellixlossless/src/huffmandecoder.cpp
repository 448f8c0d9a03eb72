// CHuffmanDecoder: construction, code-set installation, band reset and the bit reader's start and end.
#include "huffmandecoder.h"

#include <algorithm>
#include <iterator>

#include "huffmantree.h"
#include "messages.h"
#include "pixelstep.h"
#include "quarto/errors.h"

namespace Image {

CLookupEntry LookUpLongCode(const CHuffmanDecodeTable& table, CLookupEntry primaryEntry,
                            std::uint32_t bitBuffer) {
    if (primaryEntry.value >= table.TablesInUse()) RaiseDataError();
    return table.Secondary(primaryEntry.value)[(bitBuffer >> CHuffmanDecodeTable::kIndexBits) & 0xFF];
}

namespace {

bool SameCodes(const CHuffmanEncodeTable& a, const CHuffmanEncodeTable& b) noexcept {
    return a.escape == b.escape &&
           std::equal(std::begin(a.entries), std::end(a.entries), std::begin(b.entries));
}

} // namespace

CHuffmanDecoder::CHuffmanDecoder(std::int32_t width, bool withoutReference)
    : m_withoutReference(withoutReference), m_width(width), m_pixelClasses(width),
      m_usePairs(withoutReference && std::int64_t{kBandRows} * width >= kPairBandPixels) {}

CHuffmanDecoder::~CHuffmanDecoder() = default;

bool CHuffmanDecoder::BuildDecodeTables(const CHuffmanCodeSet& codeSet) {
    m_decodeTablesReady = false;
    m_codeSet = codeSet;
    if (!BuildDecodeTable(1)) return false;
    if (!m_withoutReference) {
        for (std::int32_t context : {0, 2, 3})
            if (!BuildDecodeTable(context)) return false;
    }
    m_decodeTablesReady = true;
    return true;
}

// A table built from the very codes it was last built from comes out the same (the secondary tables
// are taken in the same order), so that build is skipped.
bool CHuffmanDecoder::BuildDecodeTable(std::int32_t context) {
    const CHuffmanEncodeTable& codes = m_codeSet.tables[context];
    if (m_builtFrom[context].valid && SameCodes(codes, m_builtFrom[context].table)) return true;
    m_builtFrom[context].valid = false;
    if (!m_decodeTables[context].Build(codes)) return false;
    m_fastTables[context].Build(m_decodeTables[context], m_usePairs);
    m_builtFrom[context].table = codes;
    m_builtFrom[context].valid = true;
    return true;
}

void CHuffmanDecoder::ResetBandState() {
    for (auto& contextCounts : m_counts)
        for (std::int32_t& count : contextCounts) count = 0;
    for (auto& contextCounts : m_secondCounts)
        for (std::int32_t& count : contextCounts) count = 0;
    const std::uint8_t* header = m_codeSet.headerBytes;
    // Context 2 starts from header byte 0, the byte of context 0; byte 2 is read by nothing.
    m_predictors[kPredictorSlot[0]] = header[0] * 4u;
    m_predictors[kPredictorSlot[1]] = header[1] * 4u;
    m_predictors[kPredictorSlot[2]] = header[0] * 128u;
    m_predictors[kPredictorSlot[3]] = header[3] * 128u;
}

void CHuffmanDecoder::PredictorsByContext(std::uint32_t (&predictors)[kContextCount]) const noexcept {
    for (std::int32_t context = 0; context < kContextCount; ++context)
        predictors[context] = Predictor(context);
}

// The argument checks both row decoders make before they read anything.
void CHuffmanDecoder::CheckBandArguments(std::int32_t offeredLength, std::int32_t capacity) const {
    Qto::Require(capacity >= 0 && capacity % m_width == 0);
    Qto::Require(offeredLength % 2 == 0);
    Qto::Require(offeredLength > 0);
    // Decode tables whose build failed must not decode.
    Qto::Require(m_decodeTablesReady);
}

void CHuffmanDecoder::StartBitReader(const std::uint8_t*& read) noexcept {
    m_bitBuffer = static_cast<std::uint32_t>(read[0] | read[1] << 8);
    m_bitCount = 16;
    read += 2;
}

// The careful reader as it stands after `position` bits of the band: it loads a word whenever fewer
// than 16 bits are left and a word remains, so it has loaded the words up to and including the one
// after the partly used word (the partly used word itself when none is partly used), or all words.
const std::uint8_t* CHuffmanDecoder::StartCarefulReader(const std::uint8_t* input, std::int32_t offeredLength,
                                                        std::int64_t position) noexcept {
    constexpr std::int64_t kWordBits = 16;
    const std::int64_t words = offeredLength / 2;
    const std::int64_t loaded = std::min((position + kWordBits - 1) / kWordBits + 1, words);
    const std::int64_t partWord = position / kWordBits;
    const auto Word = [input](std::int64_t index) {
        return static_cast<std::uint32_t>(input[2 * index] | input[2 * index + 1] << 8);
    };
    m_bitBuffer = 0;
    m_bitCount = 0;
    if (partWord < loaded) {
        const auto used = static_cast<std::uint32_t>(position % kWordBits);
        m_bitBuffer = Word(partWord) >> used;
        m_bitCount = kWordBits - used;
        if (partWord + 1 < loaded) {
            m_bitBuffer |= Word(partWord + 1) << m_bitCount;
            m_bitCount += kWordBits;
        }
    }
    return input + 2 * loaded;
}

CFastContext CHuffmanDecoder::FastContext(std::int32_t context) noexcept {
    return CFastContext{&m_fastTables[context], m_counts[context], m_secondCounts[context],
                        m_predictors[kPredictorSlot[context]]};
}

void CHuffmanDecoder::KeepFastContext(std::int32_t context, const CFastContext& state) noexcept {
    m_predictors[kPredictorSlot[context]] = state.predictor;
}

// A last word loaded but not touched is given back; the rest of a partly used word is dropped, so the
// count is even and the next band starts at the next word.
// The counts of the pair entries' second symbols join the others.
std::int32_t CHuffmanDecoder::EndBandAttempt(const std::uint8_t* input, const std::uint8_t* read) noexcept {
    if (m_bitCount >= 16) read -= 2;
    m_bitCount = 0;
    for (std::int32_t k = 0; k < kContextCount; ++k)
        for (std::int32_t s = 0; s < kSymbolCount; ++s) m_counts[k][s] += m_secondCounts[k][s];
    return static_cast<std::int32_t>(read - input);
}

void RebuildCodeSet(CHuffmanDecoder& decoder, CHuffmanCodeSet& codeSet) {
    std::uint32_t predictors[kContextCount];
    decoder.PredictorsByContext(predictors);
    RebuildCodeSet(decoder.WithoutReference(), decoder.Counts(), predictors, codeSet,
                   &decoder.RebuildMemos());
}

} // namespace Image
