// CHuffmanDecoder: construction, code-set installation, band reset, the contexts' hand-over to the
// pixel loops, band attempts kept and ended; and the careful step's lookup test near the input's end.
#include "huffmandecoder.h"

#include "carefulpixelstep.h"
#include "coderebuild.h"
#include "quarto/errors.h"

namespace Image {

namespace {

// Whether the entries at `index` + k × 2^`known`, for every k below 2^(8 − `known`), are all equal.
bool SameEntries(const CLookupEntry* entries, std::uint32_t index, std::uint32_t known) noexcept {
    const std::uint32_t step = 1u << known;
    const CLookupEntry first = entries[index];
    for (std::uint32_t j = index + step; j < CHuffmanDecodeTable::kEntryCount; j += step)
        if (entries[j].length != first.length || entries[j].value != first.value) return false;
    return true;
}

} // namespace

bool LookupIsDecided(const CHuffmanDecodeTable& table, std::uint32_t bitBuffer,
                     std::uint32_t bitCount) noexcept {
    constexpr std::uint32_t kIndexBits = CHuffmanDecodeTable::kIndexBits;
    constexpr std::uint32_t kIndexMask = CHuffmanDecodeTable::kEntryCount - 1;
    const auto KnownBits = [](std::uint32_t bits, std::uint32_t count) { return bits & ((1u << count) - 1); };
    if (bitCount < kIndexBits) return SameEntries(table.Primary(), KnownBits(bitBuffer, bitCount), bitCount);
    const CLookupEntry primary = table.Primary()[bitBuffer & kIndexMask];
    if (primary.length <= kIndexBits) return true;
    // A table that is not in use is the check failure of the lookup itself, decided by these 8 bits.
    if (primary.value >= table.TablesInUse()) return true;
    const std::uint32_t known = bitCount - kIndexBits;
    return SameEntries(table.Secondary(primary.value), KnownBits(bitBuffer >> kIndexBits, known), known);
}

CHuffmanDecoder::CHuffmanDecoder(std::int32_t width, bool withoutReference)
    : m_withoutReference(withoutReference), m_width(width), m_pixelClasses(width, !withoutReference),
      m_bandState(width, withoutReference) {}

CHuffmanDecoder::~CHuffmanDecoder() = default;

bool CHuffmanDecoder::BuildDecodeTables(const CHuffmanCodeSet& codeSet) {
    m_decodeTablesReady = false;
    m_cursor.valid = false; // a kept attempt belongs to the codes it began with
    m_lookupBits = LookupBits::Unknown;
    m_codeSet = codeSet;
    const auto Build = [this](std::int32_t context) {
        return m_bandState.BuildTables(context, m_codeSet.tables[context], m_decodeTables[context]);
    };
    if (!Build(1)) return false;
    if (!m_withoutReference) {
        for (std::int32_t context : {0, 2, 3})
            if (!Build(context)) return false;
    }
    m_decodeTablesReady = true;
    return true;
}

void CHuffmanDecoder::ResetBandState() {
    for (auto& contextCounts : m_counts)
        for (std::int32_t& count : contextCounts) count = 0;
    m_bandState.ResetSecondCounts();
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

CPixelContext CHuffmanDecoder::Context(std::int32_t context) noexcept {
    return CPixelContext{&m_bandState.FastTable(context), m_counts[context],
                         m_bandState.SecondCounts(context), m_predictors[kPredictorSlot[context]]};
}

void CHuffmanDecoder::KeepContext(std::int32_t context, const CPixelContext& state) noexcept {
    m_predictors[kPredictorSlot[context]] = state.predictor;
}

void CHuffmanDecoder::StartContexts(CPixelContext (&contexts)[kContextCount]) noexcept {
    for (std::int32_t k = 0; k < kContextCount; ++k) contexts[k] = Context(k);
}

void CHuffmanDecoder::KeepContexts(const CPixelContext (&contexts)[kContextCount]) noexcept {
    for (std::int32_t k = 0; k < kContextCount; ++k) KeepContext(k, contexts[k]);
}

// The same band as the kept attempt, offered at least the bytes that attempt had.
// In mode 0 the same lists too, up to the same end.
bool CHuffmanDecoder::Resumes(const std::uint8_t* bandBuffer, std::int32_t capacity, const CBandRuns& runs,
                              std::int32_t offeredLength) const noexcept {
    return m_bandAttempts == BandAttempts::Resume && m_cursor.valid && m_cursor.bandBuffer == bandBuffer &&
           m_cursor.capacity == capacity && m_cursor.rowList == runs.rowList &&
           (runs.rowList == nullptr || m_cursor.runs.EntriesEnd() - runs.rowList == runs.entryCount) &&
           offeredLength >= m_cursor.offered;
}

// Keeps where an attempt that ran out of input got to; the answer of such an attempt, false.
bool CHuffmanDecoder::Suspend(const CBandCursor& cursor) noexcept {
    m_cursor = cursor;
    m_cursor.valid = m_bandAttempts == BandAttempts::Resume;
    return false;
}

bool CHuffmanDecoder::KeptAttemptMustWait(const std::uint8_t* bandBuffer, std::int32_t capacity,
                                          const std::int32_t* rowList, std::int32_t offered,
                                          std::int64_t bandPixels) noexcept {
    if (m_bandAttempts != BandAttempts::Resume || !m_cursor.valid || m_inputFinished) return false;
    if (m_cursor.bandBuffer != bandBuffer || m_cursor.capacity != capacity || m_cursor.rowList != rowList ||
        offered < m_cursor.offered)
        return false;
    if (!EveryLookupTakesBits()) return false;
    const std::uint8_t* next = m_withoutReference ? m_cursor.out : m_cursor.pixel;
    const std::int64_t pixelsLeft = bandPixels - (next - bandBuffer);
    const std::int64_t bitsLeft = std::int64_t{8} * offered - m_cursor.position;
    return bitsLeft < pixelsLeft;
}

// An incomplete code leaves places in its table where no codeword starts: a lookup there takes no
// bits. Complete codes have none, in the primary table or in the secondary tables of long codes.
bool CHuffmanDecoder::EveryLookupTakesBits() noexcept {
    if (m_lookupBits != LookupBits::Unknown) return m_lookupBits == LookupBits::Always;
    const auto TakesBits = [](const CLookupEntry* entries) {
        for (std::int32_t i = 0; i < CHuffmanDecodeTable::kEntryCount; ++i)
            if (entries[i].length == 0) return false;
        return true;
    };
    bool always = true;
    for (std::int32_t context = 0; context < kContextCount && always; ++context) {
        if (m_withoutReference && context != 1) continue; // mode 1 codes context 1 alone
        const CHuffmanDecodeTable& table = m_decodeTables[context];
        always = TakesBits(table.Primary());
        for (std::int32_t t = 0; t < table.TablesInUse() && always; ++t)
            always = TakesBits(table.Secondary(t));
    }
    m_lookupBits = always ? LookupBits::Always : LookupBits::NotAlways;
    return always;
}

// The bytes the band took, from the careful reader where the band ended; the counts of the pair
// entries' second symbols join the others.
std::int32_t CHuffmanDecoder::EndBandAttempt() noexcept {
    m_bandState.AddSecondCounts(m_counts);
    return m_bitReader.ConsumedBytes();
}

void RebuildCodeSet(CHuffmanDecoder& decoder, CHuffmanCodeSet& codeSet) {
    std::uint32_t predictors[kContextCount];
    decoder.PredictorsByContext(predictors);
    RebuildCodeSet(decoder.WithoutReference(), decoder.Counts(), predictors, codeSet,
                   &decoder.RebuildMemos());
}

} // namespace Image
