// CHuffmanDecoder: what decoding a band of rows needs besides the decoder object's buffers: the code
// set in force and its decode tables, per-context symbol counts and predictors, the bit reader, and the
// scratch lists of the row classification. The careful pixel step is in pixelstep.h, the fast loops in
// fastpixelstep.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fastdecodetable.h"
#include "fastpixelstep.h"
#include "huffmancodetable.h"
#include "huffmandecodetable.h"
#include "huffmantree.h"
#include "pixelclasses.h"
#include "quarto/memory.h"

namespace Image {

// Level shift s_k of context k: the predicted level is P_k >> s_k. Interior contexts (0, 1) hold about
// 4 times their recent levels and follow the data quickly, edge contexts (2, 3) 128 times, slowly.
inline constexpr std::uint32_t kLevelShift[kContextCount] = {2, 2, 7, 7};

// The predictors are stored in the order context 1, 3, 0, 2; this gives the slot of each context.
inline constexpr std::int32_t kPredictorSlot[kContextCount] = {2, 0, 3, 1};

// Bands of mode 1 with at least this many pixels decode two short codewords per lookup where they
// can: the pair entries take 2048 table writes per band to make, a few percent of such a band's
// decoding, and more than they save on narrow strips.
inline constexpr std::int64_t kPairBandPixels = 8192;
inline constexpr std::int32_t kBandRows = 32;

// How a band chooses its variant: the fast loops wherever the unread input allows them (normal), or
// always the careful one, pixel by pixel, the plain reference path for differential tests.
enum class VariantChoice { ByUnreadInput, CarefulOnly };

template <std::int32_t Context> class CPixelDecoder;
template <PixelClass Class> struct CSegmentRoutines;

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
    virtual ~CHuffmanDecoder();

    // Installs a code set: keeps a copy and builds decode table 1, and in mode 0 tables 0, 2 and 3.
    // False when one does not build; no band can be decoded until a later call succeeds.
    bool BuildDecodeTables(const CHuffmanCodeSet& codeSet);

    // Start of a band attempt: counts to 0, predictors seeded from header bytes 0, 1, 0 and 3.
    void ResetBandState();

    // One band attempt in mode 1. True: the band of `capacity` bytes (whole rows) is decoded, and
    // `consumed` (even) and `produced` are set. False: the input ends first; nothing is set.
    bool DecodeRowsWithoutReference(const std::uint8_t* input, std::int32_t offeredLength,
                                    std::int32_t& consumed, std::uint8_t* bandBuffer, std::int32_t capacity,
                                    std::int32_t& produced);

    // One band attempt in mode 0. `rowList` is the run list of the band's first row within the
    // back-to-back reference runs, `entryCount` the number of entries from there to their end; the
    // later rows' lists and the row below the band follow past the end marks. `rowAboveList` is the
    // list of the row above the band, null at the strip start; it is read up to its end mark, and never
    // into `rowList` when it lies before it. Results as for DecodeRowsWithoutReference, but `produced`
    // may be fewer rows than `capacity` holds when the lists run out first.
    bool DecodeRowsWithReference(const std::uint8_t* input, std::int32_t offeredLength,
                                 std::int32_t& consumed, const std::int32_t* rowList, std::int32_t entryCount,
                                 const std::int32_t* rowAboveList, std::uint8_t* bandBuffer,
                                 std::int32_t capacity, std::int32_t& produced);

    // The DecodeSegment routine of a class and variant (rowdecoderwithreference.cpp).
    static DecodeSegmentRoutine SegmentRoutine(PixelClass pixelClass, DecodeVariant variant) noexcept;

    void SetVariantChoice(VariantChoice choice) noexcept { m_variantChoice = choice; }
    // Whether the fast loops decode two codewords per lookup where they can (wide bands of mode 1).
    bool UsesPairs() const noexcept { return m_usePairs; }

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
    CPixelClasses& PixelClasses() noexcept { return m_pixelClasses; }
    // The last rebuild of each context, for RebuildCodeSet.
    CContextRebuildMemo (&RebuildMemos() noexcept)[kContextCount] { return m_rebuildMemos; }

private:
    template <std::int32_t Context> friend class CPixelDecoder;
    template <PixelClass Class> friend struct CSegmentRoutines;

    bool BuildDecodeTable(std::int32_t context);
    std::uint8_t* DecodeFastPixelsWithoutReference(const std::uint8_t* input, std::int32_t offeredLength,
                                                   std::uint8_t* out, std::uint8_t* outEnd,
                                                   std::int64_t& position);
    bool DecodeCarefulPixelsWithoutReference(std::uint8_t* out, std::uint8_t* outEnd,
                                             const std::uint8_t*& read, const std::uint8_t* inputEnd);
    void CheckBandArguments(std::int32_t offeredLength, std::int32_t capacity) const;
    void StartBitReader(const std::uint8_t*& read) noexcept;
    const std::uint8_t* StartCarefulReader(const std::uint8_t* input, std::int32_t offeredLength,
                                           std::int64_t position) noexcept;
    CFastContext FastContext(std::int32_t context) noexcept;
    void KeepFastContext(std::int32_t context, const CFastContext& state) noexcept;
    std::int32_t EndBandAttempt(const std::uint8_t* input, const std::uint8_t* read) noexcept;
    bool DecodeCarefulSegments(const CSegment* segment, const std::uint8_t*& read,
                               const std::uint8_t* inputEnd);
    void StartFastContexts(CFastContext (&contexts)[kContextCount]) noexcept;
    void KeepFastContexts(const CFastContext (&contexts)[kContextCount]) noexcept;

    // In the order of the format's description of the decoder state.
    bool m_withoutReference;
    CHuffmanCodeSet m_codeSet;
    std::int32_t m_counts[kContextCount][kSymbolCount] = {};
    std::int32_t m_width;
    std::uint32_t m_predictors[kContextCount] = {}; // context 1, 3, 0, 2
    CRunListView m_rowAbove;
    CPixelClasses m_pixelClasses; // the five interval lists and the segment list
    std::uint32_t m_bitBuffer = 0;
    std::uint32_t m_bitCount = 0;
    CHuffmanDecodeTable m_decodeTables[kContextCount];
    CFastDecodeTable m_fastTables[kContextCount]; // the fast loops' form of the decode tables
    const bool m_usePairs;                        // the fast loops use pair entries
    CSecondCounts m_secondCounts[kContextCount];

    // The codes each decode table was last built from, valid after a build that succeeded.
    struct CBuiltCodes {
        bool valid = false;
        CHuffmanEncodeTable table;
    };
    CBuiltCodes m_builtFrom[kContextCount];
    CContextRebuildMemo m_rebuildMemos[kContextCount];

    bool m_decodeTablesReady = false;
    const std::uint8_t* m_bandInput = nullptr; // the band attempt's first byte
    VariantChoice m_variantChoice = VariantChoice::ByUnreadInput;
};

// The next band's code set from the band's statistics and predictors (huffmantree.h); the counts are
// overwritten with weights.
void RebuildCodeSet(CHuffmanDecoder& decoder, CHuffmanCodeSet& codeSet);

} // namespace Image
