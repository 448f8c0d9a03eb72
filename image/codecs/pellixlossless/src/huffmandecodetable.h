// The two-level lookup table built from one context's code table: 8 bits index the primary table,
// and codes longer than 8 bits continue in a secondary table named by the primary entry.
#pragma once

#include <cstdint>

#include "huffmancodetable.h"

namespace Image {

// One lookup result, read in one 2-byte load. In the primary table a length of 1 to 8 gives the
// symbol in `value`, 9 to 16 names a secondary table in `value`, and 0 means no code starts there.
// In a secondary table the length counts the whole codeword.
struct alignas(2) CLookupEntry {
    std::uint8_t length;
    std::uint8_t value;
};
static_assert(sizeof(CLookupEntry) == 2);

class CHuffmanDecodeTable {
public:
    static constexpr std::int32_t kIndexBits = 8;
    static constexpr std::int32_t kEntryCount = 1 << kIndexBits;
    static constexpr std::uint8_t kNoEscape = 255;

    CHuffmanDecodeTable() noexcept = default;
    CHuffmanDecodeTable(const CHuffmanDecodeTable&) = delete;
    CHuffmanDecodeTable& operator=(const CHuffmanDecodeTable&) = delete;
    ~CHuffmanDecodeTable();

    // Rebuilds the table from a code table. False when codes overlap; the table is then only partly
    // built and must not be used. Secondary tables are reused from earlier builds; a new one comes
    // from doAlloc (memory exception when none is left).
    bool Build(const CHuffmanEncodeTable& table);

    // The entry of the codeword at the low end of `bits` (at least 16 bits known): the primary entry,
    // or for a code longer than kIndexBits its secondary entry. Either decoder path looks up this way.
    CLookupEntry LookUp(std::uint32_t bits) const {
        const CLookupEntry entry = m_primary[bits & (kEntryCount - 1)];
        if (entry.length > kIndexBits) [[unlikely]]
            return LookUpLongCode(entry, bits);
        return entry;
    }
    // The secondary entry for a primary entry of a long code; kept out of line so that the short-code
    // path stays small. Raises the check failure when the entry names a table that is not in use.
    [[gnu::noinline]] CLookupEntry LookUpLongCode(CLookupEntry primaryEntry, std::uint32_t bits) const;

    // For the row decoders' hot loop.
    const CLookupEntry* Primary() const noexcept { return m_primary; }
    const CLookupEntry* Secondary(std::int32_t index) const noexcept { return m_secondary[index]; }
    std::int32_t TablesInUse() const noexcept { return m_tablesInUse; }
    // The primary index whose entry names secondary table `index` (one in use).
    std::int32_t HeadOf(std::int32_t index) const noexcept { return m_headOf[index]; }
    std::int32_t TablesAllocated() const noexcept { return m_tablesAllocated; }
    std::uint8_t EscapeSymbol() const noexcept { return m_escapeSymbol; }
    // Whether the last build entered a long code over places another long code had taken (the later
    // one wins there): a secondary table's entries then need not repeat with a code's length.
    bool LongCodesOverlap() const noexcept { return m_longCodesOverlap; }

private:
    // The long codes of a build: bit s set for each symbol s with a code longer than kIndexBits, and
    // the secondary table its first 8 bits name.
    struct CLongCodes {
        std::uint64_t symbols = 0;
        std::uint8_t tableOf[kSymbolCount];
    };

    // The symbols of each code length that a build enters (bit s for symbol s; length 0 for none).
    using CSymbolsByLength = std::uint64_t[kMaxCodeLength + 1];

    bool BuildByLength(const CHuffmanEncodeTable& table);
    bool BuildInSymbolOrder(const CHuffmanEncodeTable& table);
    bool FillPrimaryByLength(const CHuffmanEncodeTable& table, const CSymbolsByLength& symbols) noexcept;
    bool FillSecondaryTablesByLength(const CHuffmanEncodeTable& table, const CSymbolsByLength& symbols,
                                     const CLongCodes& longCodes) noexcept;
    bool EnterShortCode(std::uint8_t symbol, CHuffmanCode code) noexcept;
    bool EnterLongCode(std::uint8_t symbol, CHuffmanCode code, CLongCodes& longCodes);
    void FillSecondaryTablesInOrder(const CHuffmanEncodeTable& table, const CLongCodes& longCodes) noexcept;
    std::int32_t TakeSecondaryTable();

    std::uint8_t m_escapeSymbol = kNoEscape;
    CLookupEntry m_primary[kEntryCount] = {};
    CLookupEntry* m_secondary[kEntryCount] = {}; // owned doAlloc blocks, the first m_tablesAllocated
    std::int32_t m_tablesAllocated = 0;
    std::int32_t m_tablesInUse = 0;
    std::uint8_t m_headOf[kEntryCount] = {}; // per secondary table in use, its primary index
    bool m_longCodesOverlap = false;
};

} // namespace Image
