// Builds the two-level lookup table from a code table, detecting codes that are not a prefix code.
// Secondary tables stay allocated across builds, so the rebuild after every band allocates nothing
// once enough of them exist.
#include "huffmandecodetable.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "messages.h"
#include "quarto/errors.h"
#include "quarto/memory.h"

namespace Image {

namespace {

constexpr std::int32_t kLongLengths = kMaxCodeLength - CHuffmanDecodeTable::kIndexBits;

// Copies the first `Count` entries behind themselves: a table of 2^n entries, each at the one place
// the n bits of a code give it, becomes the table of 2^(n+1) entries with room for codes one bit
// longer. A count known when compiling makes the copy a few straight moves.
template <std::int32_t Count> void DoubleEntries(CLookupEntry* entries) noexcept {
    std::memcpy(entries + Count, entries, sizeof(CLookupEntry) * Count);
}

// Calls `stage(std::integral_constant<std::int32_t, First + k>{})` for k = 0 to Count - 1 in turn.
template <std::int32_t First, std::int32_t Count, class Stage> void ForEachLength(Stage&& stage) {
    [&]<std::int32_t... K>(std::integer_sequence<std::int32_t, K...>) {
        (stage(std::integral_constant<std::int32_t, First + K>{}), ...);
    }
    (std::make_integer_sequence<std::int32_t, Count>{});
}

// Both fields equal, without a turn for each.
bool SameCode(CHuffmanCode a, CHuffmanCode b) noexcept {
    return ((a.code ^ b.code) | (a.length ^ b.length)) == 0;
}

// The symbols whose byte in `lengths` is each of 0 to 16.
void GatherLengths(const std::uint8_t (&lengths)[kSymbolCount],
                   std::uint64_t (&symbols)[kMaxCodeLength + 1]) {
#if defined(__SSE2__)
    __m128i bytes[kSymbolCount / 16];
    for (std::int32_t k = 0; k < kSymbolCount / 16; ++k)
        bytes[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lengths + 16 * k));
    for (std::int32_t length = 0; length <= kMaxCodeLength; ++length) {
        const __m128i wanted = _mm_set1_epi8(static_cast<char>(length));
        std::uint64_t mask = 0;
        for (std::int32_t k = 0; k < kSymbolCount / 16; ++k)
            mask |=
                std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes[k], wanted)))}
                << 16 * k;
        symbols[length] = mask;
    }
#else
    std::fill(std::begin(symbols), std::end(symbols), 0);
    for (std::int32_t s = 0; s < kSymbolCount; ++s) symbols[lengths[s]] |= std::uint64_t{1} << s;
#endif
}

} // namespace

CHuffmanDecodeTable::~CHuffmanDecodeTable() {
    for (std::int32_t i = 0; i < m_tablesAllocated; ++i) Qto::doFree(m_secondary[i]);
}

bool CHuffmanDecodeTable::Build(const CHuffmanEncodeTable& table) {
    return BuildByLength(table) || BuildInSymbolOrder(table);
}

// The tables grown by doubling (DoubleEntries), each entry written once by a copy or a code instead of
// every code walking its share of the table, the codes of each length entered after the shorter ones.
// Where the codes are a prefix code of 1 to 16 bits without bits past their lengths, the result does
// not depend on the order the codes come in, and is that of the build in symbol order: the long codes
// still take their secondary tables in symbol order. Anything else (an uncoded symbol, bits past a
// length, codes that overlap) makes this false before a secondary table is taken that the build in
// symbol order would not take too; that build then makes the table, with its own answer.
bool CHuffmanDecodeTable::BuildByLength(const CHuffmanEncodeTable& table) {
    // Escaped symbols share the escape code: only the first of them is entered. Checks on all symbols
    // are checks on the entered ones, since the others repeat the first escaped one's code.
    std::uint8_t lengths[kSymbolCount];
    std::uint32_t escapeSymbol = kNoEscape;
    std::uint32_t longestLength = 0;
    std::uint32_t irregular = 0;
    for (std::int32_t s = 0; s < kSymbolCount; ++s) {
        const CHuffmanCode code = table.entries[s];
        const bool escaped = SameCode(code, table.escape);
        const bool skipped = escaped & (escapeSymbol != kNoEscape);
        escapeSymbol = escaped & !skipped ? static_cast<std::uint32_t>(s) : escapeSymbol;
        lengths[s] = skipped ? 0 : code.length;
        longestLength = std::max<std::uint32_t>(longestLength, code.length);
        irregular |= (code.length == 0) | (code.code >> code.length);
    }
    if (irregular != 0 || longestLength > kMaxCodeLength) return false;
    CSymbolsByLength symbols;
    GatherLengths(lengths, symbols);

    m_escapeSymbol = static_cast<std::uint8_t>(escapeSymbol);
    m_tablesInUse = 0;
    m_longCodesOverlap = false;
    if (!FillPrimaryByLength(table, symbols)) return false;

    std::uint64_t longSymbols = 0;
    for (std::int32_t length = kIndexBits + 1; length <= kMaxCodeLength; ++length)
        longSymbols |= symbols[length];
    CLongCodes longCodes;
    for (; longSymbols != 0; longSymbols &= longSymbols - 1) {
        const auto symbol = static_cast<std::uint8_t>(std::countr_zero(longSymbols));
        if (!EnterLongCode(symbol, table.entries[symbol], longCodes)) return false;
    }
    if (!FillSecondaryTablesByLength(table, symbols, longCodes)) FillSecondaryTablesInOrder(table, longCodes);
    return true;
}

// The primary table from 1 entry to 256, the codes of n bits entered at 2^n entries. False where a
// code meets a place already taken.
bool CHuffmanDecodeTable::FillPrimaryByLength(const CHuffmanEncodeTable& table,
                                              const CSymbolsByLength& symbols) noexcept {
    m_primary[0] = CLookupEntry{0, 0};
    bool overlap = false;
    ForEachLength<1, kIndexBits>([&]<std::int32_t Length>(std::integral_constant<std::int32_t, Length>) {
        DoubleEntries<1 << (Length - 1)>(m_primary);
        for (std::uint64_t left = symbols[Length]; left != 0; left &= left - 1) {
            const auto symbol = static_cast<std::uint8_t>(std::countr_zero(left));
            CLookupEntry& entry = m_primary[table.entries[symbol].code];
            overlap |= entry.length != 0;
            entry = CLookupEntry{static_cast<std::uint8_t>(Length), symbol};
        }
    });
    return !overlap;
}

// The secondary tables in use the same way, together, from 1 entry to 256, the codes of 8 + n bits
// entered at 2^n entries at the place their bits after the first 8 give. Long codes that share their
// first 8 bits and overlap would come out by length rather than by symbol: false then, and the caller
// fills the tables as the symbols come.
bool CHuffmanDecodeTable::FillSecondaryTablesByLength(const CHuffmanEncodeTable& table,
                                                      const CSymbolsByLength& symbols,
                                                      const CLongCodes& longCodes) noexcept {
    const std::int32_t tables = m_tablesInUse;
    for (std::int32_t t = 0; t < tables; ++t) m_secondary[t][0] = CLookupEntry{0, 0};
    bool overlap = false;
    ForEachLength<kIndexBits + 1, kLongLengths>(
        [&]<std::int32_t Length>(std::integral_constant<std::int32_t, Length>) {
            for (std::int32_t t = 0; t < tables; ++t)
                DoubleEntries<1 << (Length - kIndexBits - 1)>(m_secondary[t]);
            for (std::uint64_t left = symbols[Length]; left != 0; left &= left - 1) {
                const auto symbol = static_cast<std::uint8_t>(std::countr_zero(left));
                CLookupEntry& entry =
                    m_secondary[longCodes.tableOf[symbol]][table.entries[symbol].code >> kIndexBits];
                overlap |= entry.length != 0;
                entry = CLookupEntry{static_cast<std::uint8_t>(Length), symbol};
            }
        });
    return !overlap;
}

// Each code in symbol order over its share of the tables, the plain way, for any code table.
bool CHuffmanDecodeTable::BuildInSymbolOrder(const CHuffmanEncodeTable& table) {
    m_escapeSymbol = kNoEscape;
    std::fill(std::begin(m_primary), std::end(m_primary), CLookupEntry{0, 0});
    m_tablesInUse = 0;
    m_longCodesOverlap = false;

    CLongCodes longCodes;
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
            code.length <= kIndexBits ? EnterShortCode(symbol, code) : EnterLongCode(symbol, code, longCodes);
        if (!entered) return false;
    }
    FillSecondaryTablesInOrder(table, longCodes);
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

// The first 8 bits pick the primary entry, which names the secondary table for the rest; the code
// joins those that fill the secondary tables once every code is in.
bool CHuffmanDecodeTable::EnterLongCode(std::uint8_t symbol, CHuffmanCode code, CLongCodes& longCodes) {
    CLookupEntry& head = m_primary[code.code & (kEntryCount - 1)];
    if (head.length == 0) {
        head = CLookupEntry{code.length, static_cast<std::uint8_t>(TakeSecondaryTable())};
        m_headOf[head.value] = static_cast<std::uint8_t>(code.code & (kEntryCount - 1));
    } else if (head.length <= kIndexBits) {
        return false; // a shorter code is a prefix of this one
    }
    longCodes.symbols |= std::uint64_t{1} << symbol;
    longCodes.tableOf[symbol] = head.value;
    return true;
}

// Each long code over its share of its secondary table, in symbol order: where codes overlap, the
// later one wins.
void CHuffmanDecodeTable::FillSecondaryTablesInOrder(const CHuffmanEncodeTable& table,
                                                     const CLongCodes& longCodes) noexcept {
    for (std::int32_t t = 0; t < m_tablesInUse; ++t)
        std::fill(m_secondary[t], m_secondary[t] + kEntryCount, CLookupEntry{0, 0});
    for (std::uint64_t left = longCodes.symbols; left != 0; left &= left - 1) {
        const auto symbol = static_cast<std::uint8_t>(std::countr_zero(left));
        const CHuffmanCode code = table.entries[symbol];
        CLookupEntry* secondary = m_secondary[longCodes.tableOf[symbol]];
        const std::int32_t step = 1 << (code.length - kIndexBits);
        std::uint32_t taken = 0;
        for (std::int32_t j = code.code >> kIndexBits; j < kEntryCount; j += step) {
            taken |= secondary[j].length;
            secondary[j] = CLookupEntry{code.length, symbol};
        }
        if (taken != 0) m_longCodesOverlap = true;
    }
}

CLookupEntry CHuffmanDecodeTable::LookUpLongCode(CLookupEntry primaryEntry, std::uint32_t bits) const {
    if (primaryEntry.value >= m_tablesInUse) RaiseDataError();
    return m_secondary[primaryEntry.value][(bits >> kIndexBits) & (kEntryCount - 1)];
}

// The next secondary table of the list, allocated only when the list has none left; the fill after
// the codes are in writes all of it.
std::int32_t CHuffmanDecodeTable::TakeSecondaryTable() {
    // Each secondary table belongs to a different primary index, so the list never exceeds 256.
    Qto::Require(m_tablesInUse < kEntryCount);
    if (m_tablesInUse == m_tablesAllocated) {
        void* block = Qto::AllocOrThrow(sizeof(CLookupEntry) * kEntryCount);
        m_secondary[m_tablesAllocated++] = static_cast<CLookupEntry*>(block);
    }
    return m_tablesInUse++;
}

} // namespace Image
