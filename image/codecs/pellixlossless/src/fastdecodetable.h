// The decode table of one context in the form the fast pixel loops read: one 16-bit entry per 10-bit
// window with the codeword's length and symbol, so a codeword of up to 10 bits costs one load (codes
// of 9 and 10 bits are most of the long ones: a primary lookup would leave them to a second table).
// Longer codes and the escape are flagged and resolved out of line from the context's
// CHuffmanDecodeTable; the windows that start a run of symbol-0 codewords are flagged for the run path.
#pragma once

#include <cstdint>

#include "huffmandecodetable.h"

namespace Image {

// An entry's length and symbol: what one codeword (with its escape bits) does.
struct CDecodedCode {
    std::uint32_t length;
    std::uint32_t symbol;
};

class CFastDecodeTable {
public:
    // Bits of the window an entry is looked up by.
    static constexpr std::uint32_t kEntryIndexBits = 10;
    static constexpr std::uint32_t kEntryCount = 1u << kEntryIndexBits;
    // An entry: the length (0 to 10) in bits 0 to 5, flags in bits 6 and 7, the symbol from bit 8.
    // The flags stay clear of the length bits that a 64-bit shift reads (CFastBitReader::Consume).
    static constexpr std::uint32_t kLengthMask = 0x3F;
    // The window starts a code longer than 10 bits or the escape: ResolveSlowCode.
    static constexpr std::uint32_t kSlowCode = 0x40;
    // The window starts 4 or more codewords of symbol 0 (a code of 1 or 2 bits): the run path.
    static constexpr std::uint32_t kZeroRun = 0x80;
    static constexpr std::uint32_t kRareMask = kZeroRun | kSlowCode;
    static constexpr std::uint32_t kSymbolShift = 8;
    // Symbol-0 codes up to this long take the run path: 8 bits show at least 4 of them.
    static constexpr std::uint32_t kLongestZeroRunCode = 2;

    // A pair entry, for a window of kPairIndexBits bits: the first codeword as in an entry (its flags
    // too, but a code of 9 or 10 bits is there whole, alone); when kTwoSymbols (the top bit) is set
    // the window also holds a whole second short codeword, whose symbol is in bits 24 to 30, and the
    // length in bits 0 to 5 counts both. Without a second symbol bits 24 to 30 hold kNoSecondSymbol.
    // The fields at the top take a single shift each.
    static constexpr std::uint32_t kPairIndexBits = 11;
    static constexpr std::uint32_t kPairEntryCount = 1u << kPairIndexBits;
    static constexpr std::uint32_t kSecondSymbolShift = 24;
    static constexpr std::uint32_t kSecondSymbolMask = 0x7F;
    static constexpr std::uint32_t kNoSecondSymbol = 64; // counted in a place past the 64 symbols
    static constexpr std::uint32_t kTwoSymbolsShift = 31;
    static constexpr std::uint32_t kTwoSymbols = 1u << kTwoSymbolsShift;

    // From a decode table whose build succeeded; keeps a reference to it for the rare codes. The pair
    // entries are made only `withPairs`: they take a few microseconds, worth it for wide bands only.
    void Build(const CHuffmanDecodeTable& table, bool withPairs) noexcept;

    // The entry of the window at the low end of `bits`.
    std::uint32_t Entry(std::uint32_t bits) const noexcept { return m_entries[bits & (kEntryCount - 1)]; }
    // The pair entry of the kPairIndexBits-bit window at the low end of `bits` (Build withPairs).
    std::uint32_t PairEntry(std::uint32_t bits) const noexcept {
        return m_pairs[bits & (kPairEntryCount - 1)];
    }
    // The decode table the entries were made from.
    const CHuffmanDecodeTable& DecodeTable() const noexcept { return *m_table; }
    // A flagged window's code, with `bits` holding at least 22 valid bits (out of line).
    template <class Word> CDecodedCode ResolveSlowCode(Word bits) const;

    // The run path: each `ZeroCodeLength()` bits equal to the low bits of `ZeroPattern()` are one
    // codeword of symbol 0. Valid when HasZeroRuns().
    bool HasZeroRuns() const noexcept { return m_zeroCodeLength != 0; }
    std::uint32_t ZeroCodeLength() const noexcept { return m_zeroCodeLength; }
    std::uint64_t ZeroPattern() const noexcept { return m_zeroPattern; }

private:
    void FindZeroRuns() noexcept;
    void BuildPairs() noexcept;
    void SecondsByRoom(std::uint32_t (&byRoom)[2 * CHuffmanDecodeTable::kEntryCount]) const noexcept;
    void WidenEntries(bool withPairs) noexcept;
    void WidenPairs(std::uint32_t low) noexcept;

    const CHuffmanDecodeTable* m_table = nullptr;
    // The first 256 entries are those of the 8-bit windows until WidenEntries. Neither table is
    // cleared when made (a decoder holds four, 40 KB): Build writes every entry, and every pair entry
    // when it makes them, before any is read.
    std::uint16_t m_entries[kEntryCount];
    std::uint32_t m_pairs[kPairEntryCount];
    std::uint32_t m_zeroCodeLength = 0;
    std::uint64_t m_zeroPattern = 0; // the symbol-0 codeword repeated from bit 0
};

} // namespace Image
