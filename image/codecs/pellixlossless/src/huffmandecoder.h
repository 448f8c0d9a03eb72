// CHuffmanDecoder: what decoding a band of rows needs besides the decoder object's buffers: the code
// set in force and its decode tables, per-context symbol counts and predictors, the bit reader, and the
// scratch lists of the row classification. The careful pixel step is in carefulpixelstep.h, the fast
// loops in fastpixelstep.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bandstate.h"
#include "carefulbitreader.h"
#include "coderebuild.h"
#include "fastdecodetable.h"
#include "huffmancodetable.h"
#include "huffmandecodetable.h"
#include "pixelclasses.h"
#include "pixelcontext.h"
#include "quarto/memory.h"
#include "runlistcursor.h"

namespace Image {

// The predictors are stored in the order context 1, 3, 0, 2; this gives the slot of each context.
inline constexpr std::int32_t kPredictorSlot[kContextCount] = {2, 0, 3, 1};

// Whether a band attempt that ran out of input is kept, so that the next attempt of the same band,
// offered the same bytes and more, goes on where it stopped (resume, the band driver's way), or each
// attempt starts the band again from its first byte (restart, the plain reference). Both give the
// same results; resuming keeps a band's cost linear in its bytes however its input arrives.
enum class BandAttempts { Restart, Resume };

// Where a band attempt that ran out of input got to: its band, the bits its pixels consumed, the
// next pixel and (mode 0) the row's lists and the segment it stopped in. The statistics, predictors
// and the row above stay in the decoder meanwhile.
struct CBandCursor {
    bool valid = false;
    const std::uint8_t* bandBuffer = nullptr;
    std::int32_t capacity = 0;
    const std::int32_t* rowList = nullptr;
    std::int32_t offered = 0;
    std::int64_t position = 0;
    std::uint8_t* out = nullptr; // mode 1: the next pixel; mode 0: the row's first pixel
    CRunListCursor runs;
    std::int32_t segment = 0;      // index in the row's segment list
    std::uint8_t* pixel = nullptr; // the next pixel of that segment
};

// A band attempt's input: the first unconsumed byte and the bytes offered (even, at least 2).
struct CBandInput {
    const std::uint8_t* bytes = nullptr;
    std::int32_t offered = 0;
};

// A mode-0 band attempt's reference runs. `rowList` is the run list of the band's first row within the
// back-to-back reference runs, `entryCount` the number of entries from there to their end; the later
// rows' lists and the row below the band follow past the end marks. `rowAboveList` is the list of the
// row above the band, null at the strip start; it is read up to its end mark, and never into `rowList`
// when it lies before it.
struct CBandRuns {
    const std::int32_t* rowList = nullptr;
    std::int32_t entryCount = 0;
    const std::int32_t* rowAboveList = nullptr;
};

// Where a band attempt's rows go, row after row: band rows × width bytes.
struct CBandOutput {
    std::uint8_t* buffer = nullptr;
    std::int32_t capacity = 0;
};

// What a band attempt that decoded its band took and gave.
struct CBandResult {
    std::int32_t consumed = 0; // bytes, even
    std::int32_t produced = 0; // bytes, whole rows
};

// How a band chooses its variant: the fast loops wherever the unread input allows them (normal), or
// always the careful one, pixel by pixel, the plain reference path for differential tests.
enum class VariantChoice { ByUnreadInput, CarefulOnly };

class CHuffmanDecoder {
public:
    // Lives in framework memory; the decoder object creates it with doAlloc.
    static void* operator new(std::size_t size) { return Qto::AllocOrThrow(size); }
    static void operator delete(void* block) noexcept { Qto::doFree(block); }

    // For rows of `width` pixels (at least 1); without reference: mode 1, else mode 0. The decode
    // tables are empty until BuildDecodeTables.
    CHuffmanDecoder(std::int32_t width, bool withoutReference);
    CHuffmanDecoder(const CHuffmanDecoder&) = delete;
    CHuffmanDecoder& operator=(const CHuffmanDecoder&) = delete;
    ~CHuffmanDecoder();

    // Installs a code set: keeps a copy and builds decode table 1, and in mode 0 tables 0, 2 and 3.
    // False when one does not build; no band can be decoded until a later call succeeds.
    bool BuildDecodeTables(const CHuffmanCodeSet& codeSet);

    // Start of a band attempt: counts to 0, predictors seeded from header bytes 0, 1, 0 and 3.
    void ResetBandState();

    // One band attempt in mode 1. True: the band of `output.capacity` bytes (whole rows) is decoded and
    // `result` is set, `consumed` even, `produced` the capacity. False: the input ends first; nothing is
    // set.
    bool DecodeRowsWithoutReference(const CBandInput& input, const CBandOutput& output, CBandResult& result);

    // One band attempt in mode 0 over the reference runs `runs`. Results as for
    // DecodeRowsWithoutReference, but `produced` may be fewer rows than the capacity holds when the
    // lists run out first.
    bool DecodeRowsWithReference(const CBandInput& input, const CBandRuns& runs, const CBandOutput& output,
                                 CBandResult& result);

    void SetVariantChoice(VariantChoice choice) noexcept { m_variantChoice = choice; }
    void SetBandAttempts(BandAttempts attempts) noexcept {
        m_bandAttempts = attempts;
        m_cursor.valid = false;
    }
    // Whether the input offered to the next band attempts is all there will ever be. A lookup that
    // bits past the offered input would change is then corrupt data instead of too little input.
    void SetInputFinished(bool finished) noexcept { m_inputFinished = finished; }
    // Whether the kept attempt of the band at `bandBuffer` would decline again on `offered` bytes,
    // known without decoding: at least `bandPixels` pixels make the band, each still to decode takes at
    // least one bit while every lookup of the codes in force consumes bits, and fewer bits are left. The
    // band driver then waits for more input instead of making an attempt that cannot complete, so a
    // band pushed in small chunks is attempted only a few times.
    bool KeptAttemptMustWait(const std::uint8_t* bandBuffer, std::int32_t capacity,
                             const std::int32_t* rowList, std::int32_t offered,
                             std::int64_t bandPixels) noexcept;
    // Whether the fast loops decode two codewords per lookup where they can (wide bands of mode 1).
    bool UsesPairs() const noexcept { return m_bandState.UsesPairs(); }

    bool WithoutReference() const noexcept { return m_withoutReference; }
    std::int32_t Width() const noexcept { return m_width; }
    const CHuffmanCodeSet& CodeSet() const noexcept { return m_codeSet; }
    bool DecodeTablesReady() const noexcept { return m_decodeTablesReady; }
    const CHuffmanDecodeTable& DecodeTable(std::int32_t context) const noexcept {
        return m_decodeTables[context];
    }
    // counts[k][s]: symbol s decoded in context k during the band attempt; the rebuild overwrites them.
    std::int32_t (&Counts() noexcept)[kContextCount][kSymbolCount] { return m_counts; }
    const std::int32_t (&Counts() const noexcept)[kContextCount][kSymbolCount] { return m_counts; }
    std::uint32_t Predictor(std::int32_t context) const noexcept {
        return m_predictors[kPredictorSlot[context]];
    }
    void PredictorsByContext(std::uint32_t (&predictors)[kContextCount]) const noexcept;
    // The last rebuild of each context, for RebuildCodeSet.
    CContextRebuildMemo (&RebuildMemos() noexcept)[kContextCount] { return m_bandState.RebuildMemos(); }

private:
    std::uint8_t* DecodeFastPixelsWithoutReference(const std::uint8_t* input, std::int32_t offeredLength,
                                                   CPixelContext& context, std::uint8_t* out,
                                                   std::uint8_t* outEnd, std::int64_t& position);
    bool Resumes(const std::uint8_t* bandBuffer, std::int32_t capacity, const CBandRuns& runs,
                 std::int32_t offeredLength) const noexcept;
    bool Suspend(const CBandCursor& cursor) noexcept;
    void CheckBandArguments(std::int32_t offeredLength, std::int32_t capacity) const;
    void StartCarefulReader(const std::uint8_t* input, std::int32_t offeredLength,
                            std::int64_t position) noexcept {
        m_bitReader = CCarefulBitReader(input, offeredLength, position, m_inputFinished);
    }
    CPixelContext Context(std::int32_t context) noexcept;
    void KeepContext(std::int32_t context, const CPixelContext& state) noexcept;
    void StartContexts(CPixelContext (&contexts)[kContextCount]) noexcept;
    void KeepContexts(const CPixelContext (&contexts)[kContextCount]) noexcept;
    std::int32_t EndBandAttempt() noexcept;
    bool EveryLookupTakesBits() noexcept;

    // In the order of the format's description of the decoder state.
    bool m_withoutReference;
    CHuffmanCodeSet m_codeSet;
    std::int32_t m_counts[kContextCount][kSymbolCount] = {};
    std::int32_t m_width;
    std::uint32_t m_predictors[kContextCount] = {}; // context 1, 3, 0, 2
    CRunListView m_rowAbove;
    CPixelClasses m_pixelClasses;  // the five interval lists and the segment list, allocated in mode 0 only
    CCarefulBitReader m_bitReader; // the careful one; the fast loops keep theirs in locals
    CHuffmanDecodeTable m_decodeTables[kContextCount];
    CBandState m_bandState; // fast tables, second counts, build and rebuild memos

    bool m_decodeTablesReady = false;
    VariantChoice m_variantChoice = VariantChoice::ByUnreadInput;
    bool m_inputFinished = false;
    BandAttempts m_bandAttempts = BandAttempts::Restart;
    CBandCursor m_cursor;
    // Whether every lookup of the tables in force consumes bits; found out when first asked after a
    // build, since only input that arrives in pieces asks.
    enum class LookupBits : std::uint8_t { Unknown, Always, NotAlways };
    LookupBits m_lookupBits = LookupBits::Unknown;
};

// The next band's code set from the band's statistics and predictors (coderebuild.h); the counts are
// overwritten with weights.
void RebuildCodeSet(CHuffmanDecoder& decoder, CHuffmanCodeSet& codeSet);

} // namespace Image
