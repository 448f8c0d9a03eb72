// What the decoder keeps for speed beside its own band state: the fast loops' form of each decode
// table, the counts of the pair entries' second symbols, and the memos that let a table build or a
// code rebuild skip work done before. CHuffmanDecoder owns one; none of it changes a decoded pixel.
#pragma once

#include <cstdint>

#include "coderebuild.h"
#include "fastdecodetable.h"
#include "huffmancodetable.h"
#include "huffmandecodetable.h"
#include "pellixlossless/pellixformat.h"
#include "pixelcontext.h"

namespace Image {

// Bands of mode 1 with at least this many pixels decode two short codewords per lookup where they
// can: the pair entries take 2048 table writes per band to make, a few percent of such a band's
// decoding, and more than they save on narrow strips.
inline constexpr std::int64_t kPairBandPixels = 8192;

class CBandState {
public:
    // For rows of `width` pixels, in mode 1 when `withoutReference`.
    CBandState(std::int32_t width, bool withoutReference) noexcept
        : m_usePairs(withoutReference && std::int64_t{kBandRows} * width >= kPairBandPixels) {}
    CBandState(const CBandState&) = delete;
    CBandState& operator=(const CBandState&) = delete;

    // Whether the fast tables have pair entries, for the fast loops to use.
    bool UsesPairs() const noexcept { return m_usePairs; }

    // Builds `table` of `context` from `codes`, and its fast form. A table built from the very codes it
    // was last built from comes out the same (the secondary tables are taken in the same order), so
    // that build is skipped. False when the codes do not build.
    bool BuildTables(std::int32_t context, const CHuffmanEncodeTable& codes, CHuffmanDecodeTable& table);

    const CFastDecodeTable& FastTable(std::int32_t context) const noexcept { return m_fastTables[context]; }
    std::int32_t* SecondCounts(std::int32_t context) noexcept { return m_secondCounts[context]; }
    void ResetSecondCounts() noexcept;
    // Adds the second symbols' counts to the band's counts, at the end of a band attempt.
    void AddSecondCounts(std::int32_t (&counts)[kContextCount][kSymbolCount]) const noexcept;

    // The last rebuild of each context, for RebuildCodeSet.
    CContextRebuildMemo (&RebuildMemos() noexcept)[kContextCount] { return m_rebuildMemos; }

private:
    // The codes a decode table was last built from, valid after a build that succeeded.
    struct CBuiltCodes {
        bool valid = false;
        CHuffmanEncodeTable table;
    };

    const bool m_usePairs;
    CFastDecodeTable m_fastTables[kContextCount];
    CSecondCounts m_secondCounts[kContextCount] = {};
    CBuiltCodes m_builtFrom[kContextCount];
    CContextRebuildMemo m_rebuildMemos[kContextCount];
};

} // namespace Image
