// One context's state while its pixels are decoded, the same for the careful step and the fast loops,
// so that a band hands over from one to the other without copying any of it.
#pragma once

#include <cstdint>

#include "fastdecodetable.h"

namespace Image {

// Symbol counts of second codewords of pair entries, kept apart from the counts of the others so that
// the two increments of a pair never wait for one another; one more place counts the pair entries
// without a second symbol. Added to the counts at the end of a band attempt.
using CSecondCounts = std::int32_t[CFastDecodeTable::kNoSecondSymbol + 1];

// Copied into locals while a stretch of pixels runs, and back at its end.
struct CPixelContext {
    const CFastDecodeTable* table; // the fast loops' form; table->DecodeTable() the careful step's
    std::int32_t* counts;
    std::int32_t* secondCounts;
    std::uint32_t predictor;
};

} // namespace Image
