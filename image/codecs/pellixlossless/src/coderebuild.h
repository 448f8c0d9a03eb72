// The rebuild of the next band's code tables from a band's symbol statistics. Encoder and decoder
// must derive the very same codes, so every order and every treatment of equal weights here is part
// of the data format.
#pragma once

#include <cstdint>

#include "huffmancodetable.h"

namespace Image {

// Peak emphasis and smoothing of one context's counts; `weights` receives the result. A weight or an
// intermediate sum that does not fit an int32 is an internal error.
void WeighCounts(const std::int32_t (&counts)[kSymbolCount], std::int32_t (&weights)[kSymbolCount]);

// The next band's code table of one context from its counts, which are overwritten with the weights.
// Allocates nothing.
void RebuildContextTable(std::int32_t (&counts)[kSymbolCount], CHuffmanEncodeTable& table);

// One context's last rebuild: counts equal to the last ones give the same weights and the same table,
// which is common where a strip's content repeats (empty contexts, blank margins of narrow strips).
struct CContextRebuildMemo {
    bool valid = false;
    std::int32_t counts[kSymbolCount];
    std::int32_t weights[kSymbolCount];
    CHuffmanEncodeTable table;
};

// RebuildContextTable, taking the table from the memo when the counts are the memo's, and keeping
// this rebuild in it otherwise.
void RebuildContextTable(std::int32_t (&counts)[kSymbolCount], CHuffmanEncodeTable& table,
                         CContextRebuildMemo& memo);

// The next band's code set: without reference only table 1 (the others left empty), otherwise tables
// 1, 0, 2 and 3; header bytes from the predictors, indexed by context. Counts become weights. The
// memos, one per context, when given, save rebuilding a context whose counts repeat.
void RebuildCodeSet(bool withoutReference, std::int32_t (&counts)[kContextCount][kSymbolCount],
                    const std::uint32_t (&predictors)[kContextCount], CHuffmanCodeSet& set,
                    CContextRebuildMemo (*memos)[kContextCount] = nullptr);

} // namespace Image
