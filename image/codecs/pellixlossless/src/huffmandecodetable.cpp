// Builds the two-level lookup table from a code table, detecting codes that are not a prefix code.
// Secondary tables stay allocated across builds, so the rebuild after every band allocates nothing
// once enough of them exist.
#include "huffmandecodetable.h"

#include <algorithm>
#include <iterator>

#include "messages.h"
#include "quarto/errors.h"
#include "quarto/memory.h"

namespace Image {

CHuffmanDecodeTable::~CHuffmanDecodeTable() {
    for (std::int32_t i = 0; i < m_tablesAllocated; ++i) Qto::doFree(m_secondary[i]);
}

bool CHuffmanDecodeTable::Build(const CHuffmanEncodeTable& table) {
    m_escapeSymbol = kNoEscape;
    std::fill(std::begin(m_primary), std::end(m_primary), CLookupEntry{0, 0});
    m_tablesInUse = 0;
    m_longCodesOverlap = false;

    for (std::int32_t i = 0; i < kSymbolCount; ++i) {
        const CHuffmanCode code = table.entries[i];
        const auto symbol = static_cast<std::uint8_t>(i);
        if (code == table.escape) {
            // Escaped symbols share the escape code: only the first of them is entered.
            if (m_escapeSymbol != kNoEscape) continue;
            m_escapeSymbol = symbol;
        }
        Qto::Require(code.length <= kMaxCodeLength);
        const bool entered =
            code.length <= kIndexBits ? EnterShortCode(symbol, code) : EnterLongCode(symbol, code);
        if (!entered) return false;
    }
    return true;
}

// Fills every primary index that starts with the code. A length of 0 walks all indices from 0: such a
// symbol takes no place, but it collides with any code entered before it.
bool CHuffmanDecodeTable::EnterShortCode(std::uint8_t symbol, CHuffmanCode code) noexcept {
    const std::int32_t step = 1 << code.length;
    for (std::int32_t j = code.code; j < kEntryCount; j += step) {
        if (m_primary[j].length != 0) return false;
        m_primary[j] = CLookupEntry{code.length, symbol};
    }
    return true;
}

// The first 8 bits pick the primary entry, which names the secondary table for the rest. Long codes
// that share their first 8 bits are not checked against each other: the later one wins.
bool CHuffmanDecodeTable::EnterLongCode(std::uint8_t symbol, CHuffmanCode code) {
    CLookupEntry& head = m_primary[code.code & (kEntryCount - 1)];
    if (head.length == 0) {
        head = CLookupEntry{code.length, static_cast<std::uint8_t>(TakeSecondaryTable())};
    } else if (head.length <= kIndexBits) {
        return false; // a shorter code is a prefix of this one
    }
    CLookupEntry* secondary = m_secondary[head.value];
    const std::int32_t step = 1 << (code.length - kIndexBits);
    std::uint32_t taken = 0;
    for (std::int32_t j = code.code >> kIndexBits; j < kEntryCount; j += step) {
        taken |= secondary[j].length;
        secondary[j] = CLookupEntry{code.length, symbol};
    }
    if (taken != 0) m_longCodesOverlap = true;
    return true;
}

CLookupEntry CHuffmanDecodeTable::LookUpLongCode(CLookupEntry primaryEntry, std::uint32_t bits) const {
    if (primaryEntry.value >= m_tablesInUse) RaiseDataError();
    return m_secondary[primaryEntry.value][(bits >> kIndexBits) & (kEntryCount - 1)];
}

// The next secondary table of the list, cleared; allocated only when the list has none left.
std::int32_t CHuffmanDecodeTable::TakeSecondaryTable() {
    // Each secondary table belongs to a different primary index, so the list never exceeds 256.
    Qto::Require(m_tablesInUse < kEntryCount);
    if (m_tablesInUse == m_tablesAllocated) {
        void* block = Qto::AllocOrThrow(sizeof(CLookupEntry) * kEntryCount);
        m_secondary[m_tablesAllocated++] = static_cast<CLookupEntry*>(block);
    }
    CLookupEntry* table = m_secondary[m_tablesInUse];
    std::fill(table, table + kEntryCount, CLookupEntry{0, 0});
    return m_tablesInUse++;
}

} // namespace Image
