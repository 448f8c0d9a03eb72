// The decoder's speed-keeping band state: table builds with their memo, second-symbol counts.
#include "bandstate.h"

namespace Image {

bool CBandState::BuildTables(std::int32_t context, const CHuffmanEncodeTable& codes,
                             CHuffmanDecodeTable& table) {
    CBuiltCodes& built = m_builtFrom[context];
    // Only the codes are compared, so a context must come with the same `table` object every time;
    // another one would be reported as built while untouched.
    if (built.valid && codes == built.table) return true;
    // Cleared first, so that after a failed build the old codes cannot match a table that may be
    // partly overwritten.
    built.valid = false;
    if (!table.Build(codes)) return false;
    m_fastTables[context].Build(table, m_usePairs);
    built.table = codes;
    built.valid = true;
    return true;
}

void CBandState::ResetSecondCounts() noexcept {
    for (auto& contextCounts : m_secondCounts)
        for (std::int32_t& count : contextCounts) count = 0;
}

// The second counts are not cleared here: a second call without ResetSecondCounts between would
// add them twice.
void CBandState::AddSecondCounts(std::int32_t (&counts)[kContextCount][kSymbolCount]) const noexcept {
    for (std::int32_t k = 0; k < kContextCount; ++k)
        for (std::int32_t s = 0; s < kSymbolCount; ++s) counts[k][s] += m_secondCounts[k][s];
}

} // namespace Image
