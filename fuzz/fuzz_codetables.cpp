// Fuzzes the code-table block as a host stream delivers it: the parse and, when it parses, the
// decode-table build of all four tables, with a walk over every lookup entry that checks what the
// row decoders rely on.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "fuzzcheck.h"
#include "huffmancodetable.h"
#include "huffmandecodetable.h"

namespace {

using Image::CHuffmanCode;
using Image::CHuffmanDecodeTable;
using Image::CHuffmanEncodeTable;
using Image::CLookupEntry;

// True when the low `length` bits of `index` are the codeword (bit 0 is the first bit on the stream).
bool StartsWithCode(std::uint32_t index, CHuffmanCode code) {
    const std::uint32_t mask = (1u << code.length) - 1u;
    return (index & mask) == (code.code & mask);
}

// A secondary table: every entry is empty or a long code that really continues the primary index.
void CheckSecondary(const CLookupEntry* secondary, std::uint32_t primaryIndex,
                    const CHuffmanEncodeTable& table) {
    for (std::uint32_t j = 0; j < CHuffmanDecodeTable::kEntryCount; ++j) {
        const CLookupEntry entry = secondary[j];
        if (entry.length == 0) continue;
        Fuzz::Check(entry.length > CHuffmanDecodeTable::kIndexBits && entry.length <= Image::kMaxCodeLength,
                    "secondary entry length outside 9..16");
        Fuzz::Check(entry.value < Image::kSymbolCount, "secondary entry symbol outside 0..63");
        const CHuffmanCode code = table.entries[entry.value];
        Fuzz::Check(code.length == entry.length, "secondary entry length differs from its symbol's code");
        const std::uint32_t bits = primaryIndex | (j << CHuffmanDecodeTable::kIndexBits);
        Fuzz::Check(StartsWithCode(bits, code), "secondary entry does not match its symbol's code");
    }
}

// Every primary entry is empty, a short code matching its index, or names a secondary table in use.
void CheckLookup(const CHuffmanDecodeTable& decode, const CHuffmanEncodeTable& table) {
    const CLookupEntry* primary = decode.Primary();
    for (std::uint32_t i = 0; i < CHuffmanDecodeTable::kEntryCount; ++i) {
        const CLookupEntry entry = primary[i];
        if (entry.length == 0) continue;
        Fuzz::Check(entry.length <= Image::kMaxCodeLength, "primary entry length above 16");
        if (entry.length <= CHuffmanDecodeTable::kIndexBits) {
            Fuzz::Check(entry.value < Image::kSymbolCount, "primary entry symbol outside 0..63");
            const CHuffmanCode code = table.entries[entry.value];
            Fuzz::Check(code.length == entry.length, "primary entry length differs from its symbol's code");
            Fuzz::Check(StartsWithCode(i, code), "primary entry does not match its symbol's code");
        } else {
            Fuzz::Check(entry.value < decode.TablesInUse(),
                        "primary entry names a secondary table not in use");
            CheckSecondary(decode.Secondary(entry.value), i, table);
        }
    }
    Fuzz::Check(decode.TablesInUse() <= decode.TablesAllocated(), "more secondary tables in use than held");
}

// Every short code that was entered decodes to its symbol (a collision would have failed the build).
void CheckShortCodesDecode(const CHuffmanDecodeTable& decode, const CHuffmanEncodeTable& table) {
    bool escapeSeen = false;
    for (std::int32_t s = 0; s < Image::kSymbolCount; ++s) {
        const CHuffmanCode code = table.entries[s];
        if (code == table.escape) {
            if (escapeSeen) continue; // escaped symbols share the first one's entry
            escapeSeen = true;
            Fuzz::Check(decode.EscapeSymbol() == s, "escape symbol is not the first escaped symbol");
        }
        if (code.length == 0 || code.length > CHuffmanDecodeTable::kIndexBits) continue;
        const CLookupEntry entry = decode.Primary()[code.code & ((1u << code.length) - 1u)];
        Fuzz::Check(entry.length == code.length && entry.value == s,
                    "short code does not decode to its symbol");
    }
    if (!escapeSeen)
        Fuzz::Check(decode.EscapeSymbol() == CHuffmanDecodeTable::kNoEscape, "escape without symbol");
}

void BuildAndCheck(CHuffmanDecodeTable& decode, const CHuffmanEncodeTable& table) {
    if (!decode.Build(table)) return; // overlapping codes: the band would be rejected
    CheckLookup(decode, table);
    CheckShortCodesDecode(decode, table);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return 0;
    Fuzz::CLiveBlockGuard guard;
    Image::CHuffmanCodeSet set;
    if (!Image::ParseCodeTables(data, static_cast<std::int32_t>(size), set)) return 0;
    for (const CHuffmanEncodeTable& table : set.tables) {
        Fuzz::Check(table.escape.length <= Image::kMaxCodeLength, "parsed escape length above 16");
        for (const CHuffmanCode& code : table.entries) {
            Fuzz::Check(code.length <= Image::kMaxCodeLength, "parsed length above 16");
            Fuzz::Check(code.code < (1u << code.length), "parsed code wider than its length");
        }
    }
    // One table per context, as the decoder holds them, then all four again through one table:
    // rebuilding over an earlier build must reuse its secondary tables without stale entries.
    CHuffmanDecodeTable perContext[Image::kContextCount];
    for (std::int32_t k = 0; k < Image::kContextCount; ++k) BuildAndCheck(perContext[k], set.tables[k]);
    CHuffmanDecodeTable shared;
    for (const CHuffmanEncodeTable& table : set.tables) BuildAndCheck(shared, table);
    return 0;
}
