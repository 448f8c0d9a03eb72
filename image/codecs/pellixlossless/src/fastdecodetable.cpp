// Builds the fast loops' one-load entries from a context's decode table, and resolves the long codes
// and the escape that the entries leave to it.
#include "fastdecodetable.h"

#include <algorithm>
#include <cstring>

#include "pellixlossless/pellixformat.h"

namespace Image {

namespace {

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
    WidenEntries(withPairs);
}

// The 8-bit entries (the first 256) become those of 10-bit windows: the same for a window whose low 8
// bits start a short code, copied whole; for one that starts a long code, its secondary entry when
// the code has 9 or 10 bits, which the two bits after the primary index fix (unless long codes
// overlap, where later bits may pick another code); flagged as before otherwise. The pair entries of
// such a window follow `withPairs` (WidenPairs).
void CFastDecodeTable::WidenEntries(bool withPairs) noexcept {
    constexpr std::uint32_t kNarrowCount = CHuffmanDecodeTable::kEntryCount;
    constexpr std::uint32_t kCopies = kEntryCount / kNarrowCount;
    for (std::uint32_t copy = 1; copy < kCopies; ++copy)
        std::memcpy(m_entries + copy * kNarrowCount, m_entries, sizeof m_entries[0] * kNarrowCount);
    if (m_table->LongCodesOverlap()) return;
    const std::uint32_t escape = m_table->EscapeSymbol();
    // Each secondary table in use belongs to the one window that starts its long codes.
    for (std::int32_t table = 0; table < m_table->TablesInUse(); ++table) {
        const auto low = static_cast<std::uint32_t>(m_table->HeadOf(table));
        const CLookupEntry* secondary = m_table->Secondary(table);
        for (std::uint32_t copy = 0; copy < kCopies; ++copy) {
            const CLookupEntry entry = secondary[copy];
            if (entry.length > kIndexBits && entry.length <= kEntryIndexBits && entry.value != escape)
                m_entries[low + copy * kNarrowCount] =
                    static_cast<std::uint16_t>(entry.length | entry.value << kSymbolShift);
        }
        if (withPairs) WidenPairs(low);
    }
}

// Each window's first codeword is its entry's; a second one follows when it is short, no escape, and
// ends within the window (the bits after the window are not known here). An empty second entry (no
// codeword begins there, as in an incomplete code) is taken only when its 8-bit index lies wholly
// within the window: otherwise the bits after the window decide whether a longer codeword begins.
//
// So that the 2048 windows take no branch, what a second codeword adds is read from a table of the
// room its first leaves (SecondsByRoom): a window's pair entry is its first codeword plus one load.
void CFastDecodeTable::BuildPairs() noexcept {
    constexpr std::uint32_t kWindowsPerEntry = kPairEntryCount / CHuffmanDecodeTable::kEntryCount;
    constexpr std::uint32_t kSingle = kNoSecondSymbol << kSecondSymbolShift;
    std::uint32_t byRoom[2 * CHuffmanDecodeTable::kEntryCount];
    SecondsByRoom(byRoom);
    // Windows that share their low 8 bits share their first codeword.
    for (std::uint32_t low = 0; low < CHuffmanDecodeTable::kEntryCount; ++low) {
        const std::uint32_t first = m_entries[low];
        std::uint32_t* pairs = m_pairs + low;
        if ((first & kRareMask) != 0) {
            for (std::uint32_t high = 0; high < kWindowsPerEntry; ++high)
                pairs[high << kIndexBits] = first | kSingle;
            continue;
        }
        // A short first codeword's entry holds its length and symbol alone, the fields a pair entry
        // shares with it.
        const std::uint32_t firstLength = first & kLengthMask;
        const std::uint32_t room = std::min(kPairIndexBits - firstLength, kIndexBits);
        const std::uint32_t* seconds = byRoom + (1u << room);
        // The second codeword's 8 bits, window >> firstLength, step by the high bits' place after it.
        const std::uint32_t step = CHuffmanDecodeTable::kEntryCount >> firstLength;
        std::uint32_t after = low >> firstLength;
        for (std::uint32_t high = 0; high < kWindowsPerEntry; ++high, after += step)
            pairs[high << kIndexBits] = first + seconds[after & 0xFF];
    }
}

// For a first codeword that leaves `room` bits of the window (3 to 11) and the window `bits` after it
// (below 2^room, or any 8 bits from 8 on), what the codeword there adds as the second of a pair
// entry: its length, symbol and kTwoSymbols when it ends within the room, kNoSecondSymbol when it
// does not (longer, flagged, or empty with an index past the room). At byRoom[2^room + bits], a room
// of 8 bits or more at room 8, which every short codeword and an empty entry fit.
void CFastDecodeTable::SecondsByRoom(
    std::uint32_t (&byRoom)[2 * CHuffmanDecodeTable::kEntryCount]) const noexcept {
    constexpr std::uint32_t kShortestRoom = kPairIndexBits - kIndexBits; // after an 8-bit first
    constexpr std::uint32_t kFlagged = 63;                               // more than any room
    for (std::uint32_t room = kShortestRoom; room <= kIndexBits; ++room) {
        std::uint32_t* seconds = byRoom + (1u << room);
        for (std::uint32_t bits = 0; bits < 1u << room; ++bits) {
            const std::uint32_t entry = m_entries[bits];
            const std::uint32_t length = entry & kLengthMask;
            const std::uint32_t need = (entry & kRareMask) != 0 ? kFlagged
                                       : length == 0            ? kIndexBits
                                                                : length;
            seconds[bits] = need <= room
                                ? length | (entry >> kSymbolShift) << kSecondSymbolShift | kTwoSymbols
                                : kNoSecondSymbol << kSecondSymbolShift;
        }
    }
}

// The pair windows whose low 8 bits `low` start a long code: one whose code has 9 or 10 bits holds it
// whole, so its pair entry becomes that codeword alone, the widened entry of its low 10 bits, instead
// of leaving it to the single step. Longer codes and the escape stay flagged.
void CFastDecodeTable::WidenPairs(std::uint32_t low) noexcept {
    constexpr std::uint32_t kWindowsPerEntry = kPairEntryCount / CHuffmanDecodeTable::kEntryCount;
    for (std::uint32_t high = 0; high < kWindowsPerEntry; ++high) {
        const std::uint32_t window = low | high << CHuffmanDecodeTable::kIndexBits;
        const std::uint32_t entry = m_entries[window & (kEntryCount - 1)];
        if ((entry & kRareMask) == 0) m_pairs[window] = entry | kNoSecondSymbol << kSecondSymbolShift;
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
        m_entries[m_zeroPattern & 0xFF] |= kZeroRun; // WidenEntries copies it to each wider window
        return;
    }
}

// The careful step's lookup (CHuffmanDecodeTable::LookUp), and the escape as it takes it.
template <class Word> CDecodedCode CFastDecodeTable::ResolveSlowCode(Word bits) const {
    const CLookupEntry entry = m_table->LookUp(static_cast<std::uint32_t>(bits));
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
