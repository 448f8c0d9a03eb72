// Builds the two-level lookup table from a code table, detecting codes that are not a prefix code.
// Secondary tables stay allocated across builds, so the rebuild after every band allocates nothing
// once enough of them exist.
#include "huffmandecodetable.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "messages.h"
#include "quarto/errors.h"
#include "quarto/memory.h"

namespace Image {

namespace {

// Copies the first `count` entries (a power of 2) behind themselves, 4 entries to a word where there
// are that many: the copies are small and many, too many for a library call each.
void DoubleEntries(CLookupEntry* entries, std::int32_t count) noexcept {
    constexpr std::int32_t kPerWord = sizeof(std::uint64_t) / sizeof(CLookupEntry);
    if (count < kPerWord) {
        for (std::int32_t i = 0; i < count; ++i) entries[count + i] = entries[i];
        return;
    }
    for (std::int32_t i = 0; i < count; i += kPerWord) {
        std::uint64_t word;
        std::memcpy(&word, entries + i, sizeof word);
        std::memcpy(entries + count + i, &word, sizeof word);
    }
}

} // namespace

CHuffmanDecodeTable::~CHuffmanDecodeTable() {
    for (std::int32_t i = 0; i < m_tablesAllocated; ++i) Qto::doFree(m_secondary[i]);
}

bool CHuffmanDecodeTable::Build(const CHuffmanEncodeTable& table) {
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
    if (!FillSecondaryTablesByLength(longCodes)) FillSecondaryTablesInOrder(longCodes);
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
// joins the list that fills the secondary tables once every code is in.
bool CHuffmanDecodeTable::EnterLongCode(std::uint8_t symbol, CHuffmanCode code, CLongCodes& longCodes) {
    CLookupEntry& head = m_primary[code.code & (kEntryCount - 1)];
    if (head.length == 0) {
        head = CLookupEntry{code.length, static_cast<std::uint8_t>(TakeSecondaryTable())};
        m_headOf[head.value] = static_cast<std::uint8_t>(code.code & (kEntryCount - 1));
    } else if (head.length <= kIndexBits) {
        return false; // a shorter code is a prefix of this one
    }
    longCodes.entries[longCodes.count++] = CLongCode{symbol, head.value, code};
    return true;
}

// The secondary tables grown from one entry by doubling: a table of 2^n entries holds every code of
// up to 8 + n bits, each at the one place its bits after the first 8 give; a copy of the table to
// its upper half makes it that of 2^(n+1) entries, where the codes one bit longer go in. So each
// entry is written once by a copy or a code instead of every code walking its share of 256 places.
// Long codes that share their first 8 bits and overlap (one place, two codes) would come out by
// length rather than by symbol: false then, or for a code with bits past its length, and the caller
// fills the tables as the symbols come.
bool CHuffmanDecodeTable::FillSecondaryTablesByLength(const CLongCodes& longCodes) noexcept {
    constexpr std::int32_t kLongLengths = kMaxCodeLength - kIndexBits;
    // The codes by length, in symbol order within a length: places counted per length first.
    std::int32_t next[kLongLengths + 1] = {};
    for (std::int32_t i = 0; i < longCodes.count; ++i) ++next[longCodes.entries[i].code.length - kIndexBits];
    std::int32_t place = 0;
    for (std::int32_t& first : next) place += std::exchange(first, place);
    std::uint8_t byLength[kSymbolCount];
    for (std::int32_t i = 0; i < longCodes.count; ++i)
        byLength[next[longCodes.entries[i].code.length - kIndexBits]++] = static_cast<std::uint8_t>(i);

    // The entries of each table in use so far: none until its shortest code comes, which finds the
    // table's places up to its length empty.
    std::int32_t filled[kEntryCount];
    std::fill(filled, filled + m_tablesInUse, 0);
    const auto Grow = [&](std::int32_t t, std::int32_t size) {
        CLookupEntry* entries = m_secondary[t];
        if (filled[t] == 0) {
            std::fill(entries, entries + size, CLookupEntry{0, 0});
            filled[t] = size;
        }
        for (; filled[t] < size; filled[t] *= 2) DoubleEntries(entries, filled[t]);
    };
    for (std::int32_t k = 0; k < longCodes.count; ++k) {
        const CLongCode& entry = longCodes.entries[byLength[k]];
        const std::int32_t size = 1 << (entry.code.length - kIndexBits);
        const std::int32_t index = entry.code.code >> kIndexBits;
        if (index >= size) return false;
        Grow(entry.table, size);
        CLookupEntry& place = m_secondary[entry.table][index];
        if (place.length != 0) return false;
        place = CLookupEntry{entry.code.length, entry.symbol};
    }
    for (std::int32_t t = 0; t < m_tablesInUse; ++t) Grow(t, kEntryCount);
    return true;
}

// Each long code over its share of its secondary table, in symbol order: where codes overlap, the
// later one wins.
void CHuffmanDecodeTable::FillSecondaryTablesInOrder(const CLongCodes& longCodes) noexcept {
    for (std::int32_t t = 0; t < m_tablesInUse; ++t)
        std::fill(m_secondary[t], m_secondary[t] + kEntryCount, CLookupEntry{0, 0});
    for (std::int32_t i = 0; i < longCodes.count; ++i) {
        const CLongCode& entry = longCodes.entries[i];
        CLookupEntry* secondary = m_secondary[entry.table];
        const std::int32_t step = 1 << (entry.code.length - kIndexBits);
        std::uint32_t taken = 0;
        for (std::int32_t j = entry.code.code >> kIndexBits; j < kEntryCount; j += step) {
            taken |= secondary[j].length;
            secondary[j] = CLookupEntry{entry.code.length, entry.symbol};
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
