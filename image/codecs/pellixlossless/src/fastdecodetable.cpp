// Builds the fast loops' one-load entries from a context's decode table, and resolves the long codes
// and the escape that the entries leave to it.
#include "fastdecodetable.h"

#include "messages.h"

namespace Image {

namespace {

constexpr std::uint32_t kEscapeBits = 6;
constexpr std::uint32_t kIndexBits = CHuffmanDecodeTable::kIndexBits;

} // namespace

void CFastDecodeTable::Build(const CHuffmanDecodeTable& table, bool withPairs) noexcept {
    m_table = &table;
    const CLookupEntry* primary = table.Primary();
    const std::uint32_t escape = table.EscapeSymbol();
    for (std::int32_t window = 0; window < CHuffmanDecodeTable::kEntryCount; ++window) {
        const CLookupEntry entry = primary[window];
        const bool rare = entry.length > kIndexBits || entry.value == escape;
        m_entries[window] =
            static_cast<std::uint16_t>(rare ? kSlowCode : entry.length | entry.value << kSymbolShift);
    }
    FindZeroRuns();
    if (withPairs) BuildPairs();
}

// Each window's first codeword is its entry's; a second one follows when it is short, no escape, and
// ends within the window (the bits after the window are not known here).
void CFastDecodeTable::BuildPairs() noexcept {
    constexpr std::uint32_t kSymbolBits = 0x3F << kSymbolShift;
    constexpr std::uint32_t kWindowsPerEntry = kPairEntryCount / CHuffmanDecodeTable::kEntryCount;
    // Windows that share their low 8 bits share their first codeword.
    for (std::uint32_t low = 0; low < CHuffmanDecodeTable::kEntryCount; ++low) {
        const std::uint32_t first = m_entries[low];
        const std::uint32_t firstLength = first & kLengthMask;
        const std::uint32_t single = first | kNoSecondSymbol << kSecondSymbolShift;
        const bool rare = (first & kRareMask) != 0;
        const std::uint32_t both = (first & kSymbolBits) | kTwoSymbols;
        for (std::uint32_t high = 0; high < kWindowsPerEntry; ++high) {
            const std::uint32_t window = low | high << CHuffmanDecodeTable::kIndexBits;
            const std::uint32_t second = m_entries[(window >> firstLength) & 0xFF];
            const std::uint32_t length = firstLength + (second & kLengthMask);
            const bool two = !rare && (second & kRareMask) == 0 && length <= kPairIndexBits;
            m_pairs[window] = two ? length | both | (second >> kSymbolShift) << kSecondSymbolShift : single;
        }
    }
}

// Symbol 0 with a code of 1 or 2 bits fills every window that starts with its code, so one such
// window, at index c or c + 2^length below 4, shows the code; runs of it fill `pattern`.
void CFastDecodeTable::FindZeroRuns() noexcept {
    m_zeroCodeLength = 0;
    if (m_table->EscapeSymbol() == 0) return;
    for (std::uint32_t window = 0; window < 4; ++window) {
        const CLookupEntry entry = m_table->Primary()[window];
        if (entry.value != 0 || entry.length == 0 || entry.length > kLongestZeroRunCode) continue;
        m_zeroCodeLength = entry.length;
        const std::uint64_t code = window & ((1u << entry.length) - 1);
        m_zeroPattern = 0;
        for (std::uint32_t bit = 0; bit < 64; bit += entry.length) m_zeroPattern |= code << bit;
        m_entries[m_zeroPattern & 0xFF] |= kZeroRun;
        return;
    }
}

// The pixel step's lookup, secondary table and escape, as the careful variant does them; the check
// failure for a primary entry naming a table not in use is raised here as there.
template <class Word> CDecodedCode CFastDecodeTable::ResolveSlowCode(Word bits) const {
    CLookupEntry entry = m_table->Primary()[bits & 0xFF];
    if (entry.length > kIndexBits) {
        if (entry.value >= m_table->TablesInUse()) RaiseDataError();
        entry = m_table->Secondary(entry.value)[(bits >> kIndexBits) & 0xFF];
    }
    CDecodedCode code{entry.length, entry.value};
    if (code.symbol == m_table->EscapeSymbol()) {
        code.symbol = static_cast<std::uint32_t>(bits >> code.length) & (kSymbolCount - 1);
        code.length += kEscapeBits;
    }
    return code;
}

template CDecodedCode CFastDecodeTable::ResolveSlowCode<std::uint32_t>(std::uint32_t) const;
template CDecodedCode CFastDecodeTable::ResolveSlowCode<std::uint64_t>(std::uint64_t) const;

} // namespace Image
