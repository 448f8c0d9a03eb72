// Fuzzes the code rebuild on band statistics of any size: it either gives tables that form a prefix
// code every row decoder can build and decode, or stops with an internal error (counts too large or
// negative) or a memory exception (a fuzzed allocation failure), leaving no block behind.
#include <cstddef>
#include <cstdint>

#include "fuzzcheck.h"
#include "fuzzentry.h"
#include "fuzzinput.h"
#include "huffmancodetable.h"
#include "huffmandecodetable.h"
#include "coderebuild.h"
#include "quarto/errors.h"
#include "quarto/memory.h"

namespace {

using Image::CHuffmanCode;
using Image::CHuffmanDecodeTable;
using Image::CHuffmanEncodeTable;
using Image::kContextCount;
using Image::kSymbolCount;

struct CRebuildCase {
    bool withoutReference = false;
    std::int32_t counts[kContextCount][kSymbolCount] = {};
    std::uint32_t predictors[kContextCount] = {};
    std::int64_t failingAllocation = 0; // 0: none
};

// Each context's counts come at a fuzzed width: 1, 2 or 3 bytes give statistics a band can have,
// 4 bytes any int32 (mostly refused).
CRebuildCase TakeCase(Fuzz::CFuzzInput& input) {
    CRebuildCase c;
    c.withoutReference = input.TakeBool();
    const std::uint8_t failure = input.Take<std::uint8_t>();
    c.failingAllocation = failure >= 0xC0 ? failure - 0xBF : 0;
    for (std::uint32_t& predictor : c.predictors) predictor = input.Take<std::uint32_t>();
    for (auto& counts : c.counts) {
        const std::int32_t width = input.TakeInRange(1, 4);
        for (std::int32_t& count : counts) {
            std::uint32_t raw = 0;
            for (std::int32_t i = 0; i < width; ++i)
                raw |= std::uint32_t{input.Take<std::uint8_t>()} << (8 * i);
            count = static_cast<std::int32_t>(raw);
        }
    }
    return c;
}

bool IsPrefix(CHuffmanCode shorter, CHuffmanCode longer) {
    const std::uint32_t mask = (1u << shorter.length) - 1u;
    return shorter.length <= longer.length && (shorter.code & mask) == (longer.code & mask);
}

// The codewords of a rebuilt table: 1 to 16 bits, a 9-bit or longer escape if any, no codeword a
// prefix of another, and a code tree no fuller than complete.
void CheckPrefixCode(const CHuffmanEncodeTable& table) {
    const bool hasEscape = table.escape.length != 0;
    if (hasEscape)
        Fuzz::Check(table.escape.length >= 9 && table.escape.length <= 16, "escape length outside 9..16");
    else
        Fuzz::Check(table.escape.code == 0, "escape of length 0 with a code");
    CHuffmanCode words[kSymbolCount + 1];
    std::int32_t wordCount = 0;
    if (hasEscape) words[wordCount++] = table.escape;
    for (const CHuffmanCode& code : table.entries) {
        Fuzz::Check(code.length >= 1 && code.length <= 16, "rebuilt code length outside 1..16");
        Fuzz::Check(code.code < (1u << code.length), "rebuilt code wider than its length");
        if (!(hasEscape && code == table.escape)) words[wordCount++] = code;
    }
    std::uint64_t kraft = 0; // in units of 2^-16
    for (std::int32_t i = 0; i < wordCount; ++i) {
        kraft += std::uint64_t{1} << (16 - words[i].length);
        for (std::int32_t j = 0; j < wordCount; ++j) {
            if (i != j) Fuzz::Check(!IsPrefix(words[i], words[j]), "rebuilt codes are not a prefix code");
        }
    }
    Fuzz::Check(kraft <= (std::uint64_t{1} << 16), "rebuilt codes overfill the code tree");
    if (!hasEscape)
        Fuzz::Check(kraft == (std::uint64_t{1} << 16), "rebuilt codes without escape leave a hole");
}

// Looks a codeword up as a row decoder does: primary entry, then the secondary table it names.
void CheckDecodes(const CHuffmanDecodeTable& decode, CHuffmanCode code, std::int32_t symbol) {
    const std::uint32_t bits = code.code;
    Image::CLookupEntry entry = decode.Primary()[bits & 0xFFu];
    if (entry.length > CHuffmanDecodeTable::kIndexBits) {
        Fuzz::Check(entry.value < decode.TablesInUse(), "primary entry names a secondary table not in use");
        entry = decode.Secondary(entry.value)[bits >> CHuffmanDecodeTable::kIndexBits];
    }
    Fuzz::Check(entry.length == code.length && entry.value == symbol,
                "rebuilt code does not decode to its symbol");
}

void CheckTableDecodes(CHuffmanDecodeTable& decode, const CHuffmanEncodeTable& table) {
    Fuzz::Check(decode.Build(table), "a rebuilt table does not build");
    const bool hasEscape = table.escape.length != 0;
    std::int32_t escapeSymbol = CHuffmanDecodeTable::kNoEscape;
    for (std::int32_t s = 0; s < kSymbolCount; ++s) {
        if (hasEscape && table.entries[s] == table.escape) {
            if (escapeSymbol == CHuffmanDecodeTable::kNoEscape) escapeSymbol = s;
            continue;
        }
        CheckDecodes(decode, table.entries[s], s);
    }
    Fuzz::Check(decode.EscapeSymbol() == escapeSymbol, "escape symbol is not the first escaped symbol");
    if (hasEscape) CheckDecodes(decode, table.escape, escapeSymbol);
}

bool SameSets(const Image::CHuffmanCodeSet& a, const Image::CHuffmanCodeSet& b) {
    for (std::int32_t k = 0; k < kContextCount; ++k) {
        if (a.headerBytes[k] != b.headerBytes[k] || !(a.tables[k].escape == b.tables[k].escape)) return false;
        for (std::int32_t s = 0; s < kSymbolCount; ++s) {
            if (!(a.tables[k].entries[s] == b.tables[k].entries[s])) return false;
        }
    }
    return true;
}

// The rebuild of a copy of the counts, so that the case can run twice.
bool Rebuild(const CRebuildCase& c, Image::CHuffmanCodeSet& set) {
    CRebuildCase copy = c;
    Qto::FailNthAllocation(c.failingAllocation);
    try {
        Image::RebuildCodeSet(c.withoutReference, copy.counts, c.predictors, set);
    } catch (Qto::CInternalErrorException* e) {
        e->Delete();
        Qto::FailNthAllocation(0);
        return false;
    } catch (Qto::CMemoryException* e) {
        e->Delete();
        Fuzz::Check(c.failingAllocation != 0, "memory exception without a failing allocation");
        Qto::FailNthAllocation(0);
        return false;
    }
    Qto::FailNthAllocation(0);
    return true;
}

void CheckSet(const CRebuildCase& c, const Image::CHuffmanCodeSet& set) {
    CHuffmanDecodeTable decode[kContextCount];
    for (std::int32_t k = 0; k < kContextCount; ++k) {
        const CHuffmanEncodeTable& table = set.tables[k];
        if (c.withoutReference && k != 1) {
            Fuzz::Check(table.escape.length == 0, "unused table of mode 1 has an escape");
            for (const CHuffmanCode& code : table.entries)
                Fuzz::Check(code.length == 0, "unused table has codes");
            Fuzz::Check(decode[k].Build(table), "an empty table does not build");
            continue;
        }
        CheckPrefixCode(table);
        CheckTableDecodes(decode[k], table);
    }
}

void RunCase(const CRebuildCase& c, Fuzz::CFuzzInput&) {
    Image::CHuffmanCodeSet set;
    if (!Rebuild(c, set)) return;
    CheckSet(c, set);
    // The codes are part of the data format: the same statistics must give the same codes, also over
    // a set that still holds other codes (the decoder rebuilds into the set of the band before).
    CRebuildCase again = c;
    again.failingAllocation = 0;
    Image::CHuffmanCodeSet second;
    for (CHuffmanEncodeTable& table : second.tables) {
        table.escape = CHuffmanCode{0xFFFF, 16};
        for (CHuffmanCode& code : table.entries) code = CHuffmanCode{0x5555, 15};
    }
    for (std::uint8_t& header : second.headerBytes) header = 0xEE;
    Fuzz::Check(Rebuild(again, second) && SameSets(set, second), "the same counts give different codes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return Fuzz::RunOneInput(data, size, TakeCase, RunCase);
}
