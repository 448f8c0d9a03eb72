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
    virtual ~CHuffmanDecodeTable();

    // Rebuilds the table from a code table. False when codes overlap; the table is then only partly
    // built and must not be used. Secondary tables are reused from earlier builds; a new one comes
    // from doAlloc (memory exception when none is left).
    bool Build(const CHuffmanEncodeTable& table);

    // For the row decoders' hot loop.
    const CLookupEntry* Primary() const noexcept { return m_primary; }
    const CLookupEntry* Secondary(std::int32_t index) const noexcept { return m_secondary[index]; }
    std::int32_t TablesInUse() const noexcept { return m_tablesInUse; }
    std::int32_t TablesAllocated() const noexcept { return m_tablesAllocated; }
    std::uint8_t EscapeSymbol() const noexcept { return m_escapeSymbol; }

private:
    bool EnterShortCode(std::uint8_t symbol, CHuffmanCode code) noexcept;
    bool EnterLongCode(std::uint8_t symbol, CHuffmanCode code);
    std::int32_t TakeSecondaryTable();

    std::uint8_t m_escapeSymbol = kNoEscape;
    CLookupEntry m_primary[kEntryCount] = {};
    CLookupEntry* m_secondary[kEntryCount] = {}; // owned doAlloc blocks, the first m_tablesAllocated
    std::int32_t m_tablesAllocated = 0;
    std::int32_t m_tablesInUse = 0;
};

} // namespace Image
