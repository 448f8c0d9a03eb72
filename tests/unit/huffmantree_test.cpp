// The code rebuild from statistics: weighting, the tie order of the sort and the merges, the collapse
// at depth 16, the escape, the int32 range of weights, and that nothing leaks on any failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "coderebuild.h"
#include "huffmandecodetable.h"
#include "huffmantree.h"
#include "testsupport.h"

namespace {

using Image::CHuffmanCode;
using Image::CHuffmanCodeSet;
using Image::CHuffmanEncodeTable;
using Image::CHuffmanTree;
using Image::CWeightPair;
using Image::kSymbolCount;
using PellixTest::Raised;
using PellixTest::RaisedBy;

using Counts = std::int32_t[kSymbolCount];

// Checks how 64 symbol counts become weights, a tree and one code per symbol, stage by stage and
// then against stored cases. Where single stages are under test, the order is WeighCounts,
// BuildHuffmanTree, MarkCollapsedNodes, AssignCodesFromTree; RebuildContextTable and
// RebuildCodeSet cover the whole path. Codes are read from their lowest bit, and the symbols below
// a marked node share one escape code. The decode table is built from some results to show that it
// finds the same symbols again. Failure tests use out-of-range input or a failing allocation and
// compare the kind of exception raised.
class HuffmanTreeTest : public PellixTest::LeakCheckedTest {};

CHuffmanEncodeTable Rebuilt(const Counts& counts) {
    Counts weights;
    // RebuildContextTable writes the weights over its input, so it gets a copy and the caller's
    // counts can be used again.
    std::copy(std::begin(counts), std::end(counts), std::begin(weights));
    CHuffmanEncodeTable table;
    Image::RebuildContextTable(weights, table);
    return table;
}

// Follows the code's bits from the root; the node reached after `length` bits or at a marked node.
const CHuffmanTree* FollowCode(const CHuffmanTree* node, CHuffmanCode code, std::int32_t* depth) {
    *depth = 0;
    // A marked node ends the walk like a leaf, because the symbols below it have no codes of their
    // own. The walk can therefore stop before the code's bits are used up, and depth tells where.
    while (!node->IsLeaf() && !node->IsMarked() && *depth < code.length) {
        // The lowest bit belongs to the step at the root, and a 1 goes right. Code 2 of length 2
        // is thus left, then right.
        node = ((code.code >> *depth) & 1u) ? node->Right() : node->Left();
        ++*depth;
    }
    return node;
}

// With all counts tied at 0, symbol 0 is the peak, and the weights show the bonus of 20 minus the
// distance from it.
TEST_F(HuffmanTreeTest, AllCountsZero) {
    Counts counts = {};
    CHuffmanEncodeTable table;
    Image::RebuildContextTable(counts, table);

    // The counts become the weights: the bonus alone, wrapping round the ring past symbol 63.
    for (std::int32_t s = 0; s < kSymbolCount; ++s) {
        // Symbol 45 is 64 - 45 = 19 steps from symbol 0 round the ring and gets 20 - 19 = 1;
        // symbols 20 and 44 are 20 steps away and get 0. The filter keeps this slope: symbol 1
        // gives (20 + 2 * 19 + 18) / 4 = 19, and symbol 20 gives (1 + 0 + 0) / 4, cut to 0.
        const std::int32_t expected = s <= 19 ? 20 - s : (s >= 45 ? s - 44 : 0);
        EXPECT_EQ(counts[s], expected) << "symbol " << s;
    }
    EXPECT_EQ(table.escape, (CHuffmanCode{113, 10}));
    for (std::int32_t s = 20; s <= 44; ++s) EXPECT_EQ(table.entries[s], table.escape) << "symbol " << s;
    EXPECT_EQ(table.entries[0], (CHuffmanCode{10, 4}));
    EXPECT_EQ(table.entries[2], (CHuffmanCode{0, 4}));
    EXPECT_EQ(table.entries[63], (CHuffmanCode{4, 4}));
    // 625 is 113 + 512, so symbol 19 differs from the escape in the tenth and last bit alone: the
    // two are siblings in the tree. 369 is 113 + 256, so symbol 45 leaves the same path one level
    // higher, at the ninth bit.
    EXPECT_EQ(table.entries[19], (CHuffmanCode{625, 10}));
    EXPECT_EQ(table.entries[45], (CHuffmanCode{369, 9}));
    // Equal weights can get different lengths: symbols 2 and 62 both weigh 18 but take 4 and 5
    // bits. The two lists therefore pin the order of ties as well as the weights.
    const std::int32_t lowLengths[20] = {4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7, 8, 10};
    const std::int32_t highLengths[19] = {9, 7, 7, 7, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 4};
    for (std::int32_t s = 0; s < 20; ++s) EXPECT_EQ(table.entries[s].length, lowLengths[s]) << "symbol " << s;
    for (std::int32_t s = 45; s < 64; ++s)
        EXPECT_EQ(table.entries[s].length, highLengths[s - 45]) << "symbol " << s;
}

TEST_F(HuffmanTreeTest, OneSymbolSeen6400Times) {
    Counts counts = {};
    counts[0] = 6400;
    CHuffmanEncodeTable table;
    Image::RebuildContextTable(counts, table);
    // Symbol 0 is an end and is not filtered: 100 * 6400 + 20. Symbol 1 takes a quarter of that
    // through the filter: (640020 + 2 * 19 + 18) / 4 = 160019.
    EXPECT_EQ(counts[0], 640020);
    EXPECT_EQ(counts[1], 160019);
    EXPECT_EQ(table.entries[0], (CHuffmanCode{1, 1}));
    EXPECT_EQ(table.entries[1], (CHuffmanCode{2, 2}));
    // The heavy symbol takes one bit for itself, and the escape moves down from the 10 bits it has
    // without counts to 12.
    EXPECT_EQ(table.escape, (CHuffmanCode{468, 12}));
    for (std::int32_t s = 20; s <= 44; ++s) EXPECT_EQ(table.entries[s], table.escape) << "symbol " << s;
}

// One peak gets the bonus. If symbol 40 were taken, the two results would change places: 1078 / 4
// = 269 with the bonus, 250 without it.
TEST_F(HuffmanTreeTest, LowerOfTiedMaximaIsThePeak) {
    Counts counts = {};
    counts[10] = 5;
    counts[40] = 5;
    Counts weights;
    Image::WeighCounts(counts, weights);
    EXPECT_EQ(weights[10], (19 + 2 * 520 + 19) / 4); // +20 at the peak, +19 beside it
    EXPECT_EQ(weights[40], 2 * 500 / 4);             // 30 away: no bonus
}

TEST_F(HuffmanTreeTest, FilterReadsUnfilteredNeighbours) {
    Counts counts = {};
    counts[0] = 100; // the peak, more than 20 away from symbols 30 to 34
    counts[32] = 4;
    Counts weights;
    Image::WeighCounts(counts, weights);
    EXPECT_EQ(weights[30], 0);
    EXPECT_EQ(weights[31], 100);
    // Filtering in place from the left would feed symbol 31's new value into this sum and give
    // (100 + 2 * 400 + 0) / 4 = 225. The 200 requires that the sums read the emphasized values.
    EXPECT_EQ(weights[32], 200);
    EXPECT_EQ(weights[33], 100);
    EXPECT_EQ(weights[34], 0);
    EXPECT_EQ(weights[0], 100 * 100 + 20); // the ends are not filtered
}

TEST_F(HuffmanTreeTest, ShallowEscapeIsLengthenedTo9BitsAndSharedExactly) {
    // Four heavy symbols and 60 of weight 0: the zero subtree is marked within the first few levels.
    CWeightPair pairs[kSymbolCount];
    for (std::int32_t s = 0; s < kSymbolCount; ++s)
        pairs[s] = {static_cast<std::uint8_t>(s), s % 16 == 0 ? 1000 : 0};
    // The returned handle keeps the tree alive. FollowCode gives back a plain pointer into it, so
    // root has to outlive marked.
    const auto root = Image::BuildHuffmanTree(pairs, kSymbolCount);
    // Marking belongs between building and assigning, since the marks decide which symbols
    // AssignCodesFromTree joins under the escape.
    Image::MarkCollapsedNodes(root.get(), 0, 16, 0);
    CHuffmanEncodeTable table;
    AssignCodesFromTree(root.get(), table);

    ASSERT_EQ(table.escape.length, 9);
    std::int32_t depth = 0;
    const CHuffmanTree* marked = FollowCode(root.get(), table.escape, &depth);
    EXPECT_TRUE(marked->IsMarked());
    EXPECT_LE(depth, 8);
    // The walk used depth bits to reach the marked node; whatever is left of the 9 bits is
    // padding, and the shift brings it down for the test.
    EXPECT_EQ(table.escape.code >> depth, 0) << "the added bits are 0";
    for (std::int32_t s = 0; s < kSymbolCount; ++s) {
        if (s % 16 == 0) {
            EXPECT_NE(table.entries[s], table.escape);
        } else {
            EXPECT_EQ(table.entries[s], table.escape) << "symbol " << s;
        }
    }
    // The decode table then finds the escape only behind the first 8 bits.
    Image::CHuffmanDecodeTable decode;
    ASSERT_TRUE(decode.Build(table));
    // Symbol 1 is the lowest of the 60 symbols that hold the escape; symbol 0 is heavy and has its
    // own code.
    EXPECT_EQ(decode.EscapeSymbol(), 1);
    // The primary table is indexed by the low 8 bits. A length above 8 found there means that the
    // rest of the code is looked up in a secondary table.
    EXPECT_GT(decode.Primary()[table.escape.code & 0xFF].length, 8);
}

TEST_F(HuffmanTreeTest, TreeLinksAndInvariants) {
    CWeightPair pairs[3] = {{7, 5}, {8, 0}, {9, 2}};
    const auto root = Image::BuildHuffmanTree(pairs, 3);
    EXPECT_EQ(root->Parent(), nullptr);
    // A parent weighs as much as its two children: 5 + (0 + 2). LeafWeight stays 0 on an inner
    // node.
    EXPECT_EQ(root->Weight(), 7);
    EXPECT_EQ(root->LeafWeight(), 0);
    // The two lightest (0 and 2) merge first: left the lightest, right the next.
    const CHuffmanTree* merged = root->Left()->IsLeaf() ? root->Right() : root->Left();
    EXPECT_EQ(merged->Parent(), root.get());
    // The line above accepts the inner node on either side of the root. The order of left and
    // right is checked here, between the leaves of weight 0 and 2.
    EXPECT_EQ(merged->Left()->Symbol(), 8);
    EXPECT_EQ(merged->Right()->Symbol(), 9);
    EXPECT_EQ(merged->Right()->Parent(), merged);
    EXPECT_EQ(merged->Right()->LeafWeight(), 2);
}

TEST_F(HuffmanTreeTest, SortOrdersAnyListByDescendingWeight) {
    std::mt19937 random(12345);
    for (std::int32_t count : {2, 8, 9, 17, 64, 300}) {
        // A spread of 1 makes all weights 0 and so tests a list of nothing but ties; 1000 gives
        // mostly different weights in the short lists.
        for (std::int32_t spread : {1, 3, 1000}) {
            std::vector<std::unique_ptr<CHuffmanTree>> owned;
            std::vector<CHuffmanTree*> nodes;
            std::int64_t sum = 0;
            for (std::int32_t i = 0; i < count; ++i) {
                // From i = 256 on, the cast wraps and symbols repeat, so a symbol does not
                // identify a node in the list of 300. The check below uses addresses instead.
                owned.push_back(std::make_unique<CHuffmanTree>(static_cast<std::uint8_t>(i),
                                                               static_cast<std::int32_t>(random() % spread)));
                nodes.push_back(owned.back().get());
                // Addresses are added before the sort and subtracted after it, so the sum returns
                // to 0 if the same nodes come back in another order. The remainder keeps 300 terms
                // near 3 * 10^8 at most.
                sum += reinterpret_cast<std::uintptr_t>(nodes.back()) % 1000003;
            }
            Image::SortByDescendingWeight(nodes.data(), count);
            // Neighbours may be equal: the order among ties is left open here.
            for (std::int32_t i = 1; i < count; ++i) ASSERT_GE(nodes[i - 1]->Weight(), nodes[i]->Weight());
            for (CHuffmanTree* node : nodes) sum -= reinterpret_cast<std::uintptr_t>(node) % 1000003;
            EXPECT_EQ(sum, 0) << "the same nodes, each once";
        }
    }
}

// ---- The rebuild cases ----------------------------------------------------------------------------

struct CRebuildCase {
    std::string name;
    // Counts before weighting. Rebuilt does not change them, so a case can be passed on as const.
    Counts counts;
    CHuffmanEncodeTable expected;
};

// Reads value, colon, length in decimal: 113:10 becomes {113, 10}. std::stoul throws when there is
// no number to read.
CHuffmanCode ParseCode(const std::string& text) {
    const auto colon = text.find(':');
    return CHuffmanCode{static_cast<std::uint16_t>(std::stoul(text.substr(0, colon))),
                        static_cast<std::uint8_t>(std::stoul(text.substr(colon + 1)))};
}

// An empty part between two separators is kept, but a separator at the very end adds no part, and
// an empty text gives an empty list.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

// Each case is one line of four columns separated by tabs: name, 64 counts, the escape, and 64
// codes in symbol order.
std::vector<CRebuildCase> ReadRebuildCases() {
    std::ifstream in(PellixTest::ProjectDataDir() / "rebuild-cases.tsv");
    std::vector<CRebuildCase> cases;
    std::string line;
    // With position 0, rfind can match at the first character alone, so this asks whether the line
    // begins with #. Four such heading lines come before the cases.
    for (std::int32_t i = 0; i < 4 && std::getline(in, line); ++i) EXPECT_EQ(line.rfind('#', 0), 0u) << line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto columns = Split(line, '\t');
        const auto counts = Split(columns.at(1), ',');
        const auto entries = Split(columns.at(3), ',');
        // A line with fewer than four columns has already thrown in at(). This test finds extra
        // columns and lists of the wrong length, before the loop indexes them by symbol.
        if (columns.size() != 4 || counts.size() != 64 || entries.size() != 64) {
            ADD_FAILURE() << "malformed case: " << columns.at(0);
            continue;
        }
        CRebuildCase c;
        c.name = columns[0];
        for (std::int32_t s = 0; s < kSymbolCount; ++s) {
            c.counts[s] = static_cast<std::int32_t>(std::stol(counts[s]));
            c.expected.entries[s] = ParseCode(entries[s]);
        }
        c.expected.escape = ParseCode(columns[2]);
        cases.push_back(c);
    }
    return cases;
}

TEST_F(HuffmanTreeTest, RebuildCasesGiveTheEncodersCodes) {
    const auto cases = ReadRebuildCases();
    // If the file cannot be opened, the list is empty, and malformed lines are left out of it. The
    // fixed size makes either visible, where the loop alone would just compare fewer cases.
    ASSERT_EQ(cases.size(), 300u);
    for (const CRebuildCase& c : cases) {
        const CHuffmanEncodeTable table = Rebuilt(c.counts);
        EXPECT_EQ(table.escape, c.expected.escape) << c.name << ": escape";
        for (std::int32_t s = 0; s < kSymbolCount; ++s) {
            if (table.entries[s] == c.expected.entries[s]) continue;
            // The length is an 8-bit type that a stream would print as a character, hence the
            // conversion to int.
            ADD_FAILURE() << c.name << ": symbol " << s << " got " << table.entries[s].code << ":"
                          << int(table.entries[s].length) << ", expected " << c.expected.entries[s].code
                          << ":" << int(c.expected.entries[s].length);
            // One report per case: a single merge done differently can change the codes of many
            // symbols.
            break;
        }
    }
}

TEST_F(HuffmanTreeTest, RebuiltTablesBuildAndDecodeTheirCodes) {
    // The rebuild's codes are prefix codes whose escape lies behind the first 8 bits.
    Image::CHuffmanDecodeTable decode;
    for (const CRebuildCase& c : ReadRebuildCases()) {
        const CHuffmanEncodeTable table = Rebuilt(c.counts);
        // The same decode table serves the whole loop, so Build has to replace what the previous
        // case left in it.
        ASSERT_TRUE(decode.Build(table)) << c.name;
        for (std::int32_t s = 0; s < kSymbolCount; ++s) {
            const CHuffmanCode code = table.entries[s];
            Image::CLookupEntry entry = decode.Primary()[code.code & 0xFF];
            // For code 625 of length 10, the primary index is 625 & 0xFF = 113. The entry there
            // names a secondary table, which is indexed by the remaining bits, 625 >> 8 = 2.
            if (entry.length > 8) entry = decode.Secondary(entry.value)[code.code >> 8];
            ASSERT_EQ(entry.length, code.length) << c.name << " symbol " << s;
            // A symbol that shares the escape code cannot decode to itself; the table gives the
            // escape symbol for it.
            ASSERT_EQ(entry.value, code == table.escape ? decode.EscapeSymbol() : s)
                << c.name << " symbol " << s;
        }
    }
}

// ---- The code set ---------------------------------------------------------------------------------

void FillCounts(std::int32_t (&counts)[4][kSymbolCount]) {
    for (std::int32_t k = 0; k < 4; ++k) {
        // Repeatable, uneven counts: context k stays below 40 + 30 * k, and symbol 1 of context 0
        // gets 23757 % 40 = 37. The largest product, 63 * 6 * 7919 = 2,993,382, fits int32.
        for (std::int32_t s = 0; s < kSymbolCount; ++s) counts[k][s] = (s * (k + 3) * 7919) % (40 + 30 * k);
    }
}

TEST_F(HuffmanTreeTest, WithoutReferenceOnlyTable1IsRebuiltButAllHeaderBytesAre) {
    std::int32_t counts[4][kSymbolCount];
    FillCounts(counts);
    // Header bytes 0 and 1 are the predictor divided by 4, bytes 2 and 3 divided by 128. The added
    // 3, 1 and 127 are remainders that must drop out: (128 * 20 + 127) / 128 = 20.
    const std::uint32_t predictors[4] = {4 * 10 + 3, 4 * 63 + 1, 128 * 20 + 127, 128 * 5};
    CHuffmanCodeSet set;
    for (auto& table : set.tables) table.escape = {5, 5}; // leftovers to be cleared
    // Computed while counts[1] still holds counts, because a rebuild may replace them by weights.
    const CHuffmanEncodeTable expected = Rebuilt(counts[1]);
    Image::RebuildCodeSet(true, counts, predictors, set);

    EXPECT_EQ(set.tables[1].escape, expected.escape);
    for (std::int32_t s = 0; s < kSymbolCount; ++s) EXPECT_EQ(set.tables[1].entries[s], expected.entries[s]);
    for (std::int32_t k : {0, 2, 3}) {
        EXPECT_EQ(set.tables[k].escape, CHuffmanCode{}) << k;
        for (const CHuffmanCode& entry : set.tables[k].entries) EXPECT_EQ(entry, CHuffmanCode{}) << k;
    }
    EXPECT_EQ(set.headerBytes[0], 10);
    EXPECT_EQ(set.headerBytes[1], 63);
    EXPECT_EQ(set.headerBytes[2], 20);
    EXPECT_EQ(set.headerBytes[3], 5);
}

TEST_F(HuffmanTreeTest, WithReferenceEveryContextIsRebuiltFromItsOwnCounts) {
    std::int32_t counts[4][kSymbolCount];
    FillCounts(counts);
    CHuffmanEncodeTable expected[4];
    Counts expectedWeights[4];
    for (std::int32_t k = 0; k < 4; ++k) {
        expected[k] = Rebuilt(counts[k]);
        // WeighCounts writes to a separate array and Rebuilt works on a copy, so both expectations
        // start from the same counts.
        Image::WeighCounts(counts[k], expectedWeights[k]);
    }
    // Values beside a step of the division: 1 / 4 and 127 / 128 give 0, 128 / 128 gives 1.
    const std::uint32_t predictors[4] = {0, 1, 127, 128};
    CHuffmanCodeSet set;
    Image::RebuildCodeSet(false, counts, predictors, set);
    for (std::int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(set.tables[k].escape, expected[k].escape) << k;
        for (std::int32_t s = 0; s < kSymbolCount; ++s) {
            EXPECT_EQ(set.tables[k].entries[s], expected[k].entries[s]) << k << " " << s;
            EXPECT_EQ(counts[k][s], expectedWeights[k][s]) << "counts become weights";
        }
    }
    EXPECT_EQ(set.headerBytes[0], 0);
    EXPECT_EQ(set.headerBytes[1], 0);
    EXPECT_EQ(set.headerBytes[2], 0);
    EXPECT_EQ(set.headerBytes[3], 1);
}

// ---- Failures -------------------------------------------------------------------------------------

TEST_F(HuffmanTreeTest, RebuildAllocatesNothing) {
    std::int32_t counts[4][kSymbolCount];
    FillCounts(counts);
    const std::uint32_t predictors[4] = {40, 41, 1280, 1281};
    CHuffmanCodeSet set;
    // Read after the inputs are ready, so that the difference belongs to the rebuild alone.
    const std::int64_t before = Qto::GetAllocationCount();
    Image::RebuildCodeSet(false, counts, predictors, set);
    EXPECT_EQ(Qto::GetAllocationCount(), before);
}

TEST_F(HuffmanTreeTest, EveryFailedAllocationOfTheReferenceTreeRaisesTheMemoryException) {
    std::int32_t failures = 0;
    // Round k makes the k-th allocation fail, with inputs built anew. The loop ends with the first
    // round that needs fewer than k allocations, because nothing is raised there.
    for (std::int64_t k = 1;; ++k) {
        std::int32_t counts[4][kSymbolCount];
        FillCounts(counts);
        std::int32_t weights[kSymbolCount];
        Image::WeighCounts(counts[2], weights);
        CHuffmanEncodeTable table;
        const std::int64_t liveBefore = Qto::GetLiveBlockCount();
        Qto::FailNthAllocation(k);
        const Raised raised = RaisedBy([&] { Image::AssignCodesWithTree(weights, table); });
        // Switched off before the checks: an assertion leaves the test at once, and a round with
        // too few allocations still has its failure pending.
        Qto::FailNthAllocation(0);
        if (raised == Raised::Nothing) break;
        ASSERT_EQ(raised, Raised::MemoryException) << "allocation " << k;
        ASSERT_EQ(Qto::GetLiveBlockCount(), liveBefore) << "allocation " << k << " leaked";
        ++failures;
    }
    // 64 leaves and 63 merges make 127 nodes.
    EXPECT_GE(failures, 127) << "every node of the tree was allocated";
}

// The weighting written out in 64 bits, as the rule states it: emphasis, then the filter.
void ExpectedWeights(const Counts& counts, Counts& weights) {
    // The strict comparison below keeps the lowest symbol among tied maxima.
    std::int32_t peak = 0;
    for (std::int32_t i = 1; i < kSymbolCount; ++i)
        if (counts[i] > counts[peak]) peak = i;
    std::int64_t emphasized[kSymbolCount];
    for (std::int32_t i = 0; i < kSymbolCount; ++i) {
        // The masked differences are the two ways round the ring of 64, and the shorter one
        // counts. For peak 0 and symbol 45 they are 19 and 45, so the bonus is 1.
        const std::int32_t d = std::min((peak - i) & 63, (i - peak) & 63);
        emphasized[i] = std::int64_t{counts[i]} * 100 + (d <= 20 ? 20 - d : 0);
    }
    weights[0] = static_cast<std::int32_t>(emphasized[0]);
    weights[63] = static_cast<std::int32_t>(emphasized[63]);
    for (std::int32_t i = 1; i < 63; ++i)
        weights[i] =
            static_cast<std::int32_t>((emphasized[i - 1] + 2 * emphasized[i] + emphasized[i + 1]) / 4);
}

TEST_F(HuffmanTreeTest, WeightsAreTheRuleOnEitherSideOfTheLargeCounts) {
    // Counts up to about 5.4 million take 32-bit arithmetic, larger ones 64-bit with range checks.
    for (std::int32_t largest : {0, 1, 5'368'707, 5'368'708, 5'368'709, 10'000'000}) {
        Counts counts = {};
        std::mt19937 random(static_cast<std::uint32_t>(largest));
        for (std::int32_t& count : counts) count = static_cast<std::int32_t>(random() % 1000);
        // The position lies between 1 and 61, where the filter applies. Four times (100 * count +
        // 20), a bound for the filter sum at the peak, is 2,147,483,280 for 5,368,708 and
        // 2,147,483,680 for 5,368,709, so the int32 limit falls between these two.
        counts[(largest % 61) + 1] = largest;
        Counts expected;
        ExpectedWeights(counts, expected);
        Counts weights;
        Image::WeighCounts(counts, weights);
        for (std::int32_t i = 0; i < kSymbolCount; ++i)
            EXPECT_EQ(weights[i], expected[i]) << largest << " at " << i;
    }
}

TEST_F(HuffmanTreeTest, WeightsBeyondInt32AreInternalErrors) {
    // At the peak with both neighbours at 19: 2 * (100 * count + 20) + 38 must stay below 2^31.
    Counts fits = {};
    // 2 * (1,073,741,700 + 20) + 38 = 2,147,483,478 is 170 below 2^31. One more count adds 200 and
    // passes it.
    fits[7] = 10'737'417;
    EXPECT_EQ(RaisedBy([&] { Rebuilt(fits); }), Raised::Nothing);

    struct Case {
        const char* name;
        std::int32_t symbol;
        std::int32_t count;
    };
    // The rows go out of range at different steps. 21,474,837 * 100 = 2,147,483,700 is too large
    // before any filtering, and symbol 0 is an end, so no filter sum is involved in its row.
    for (Case c : {Case{"filter sum at the peak", 7, 10'737'418}, Case{"count times 100", 7, 21'474'837},
                   Case{"largest count", 0, INT32_MAX}, Case{"negative count", 30, -1}}) {
        Counts counts = {};
        counts[c.symbol] = c.count;
        EXPECT_EQ(RaisedBy([&] { Rebuilt(counts); }), Raised::InternalError) << c.name;
    }
}

TEST_F(HuffmanTreeTest, TreeSumBeyondInt32IsAnInternalErrorWithoutLeak) {
    // Ten weights near 5 * 10^8 each fit, their sum does not: the failure comes midway through the
    // merges, with many nodes in the list and in finished subtrees.
    Counts counts = {};
    // Each weight passes the weighting by itself, but together they come to about 5 * 10^9, more
    // than twice the int32 limit.
    for (std::int32_t s = 0; s < 10; ++s) counts[s] = 5'000'000;
    EXPECT_EQ(RaisedBy([&] { Rebuilt(counts); }), Raised::InternalError);

    // The first merge gives 0 + 1 = 1 and succeeds; the root's sum, INT32_MAX + 1, is the one that
    // does not fit.
    CWeightPair huge[3] = {{0, INT32_MAX}, {1, 1}, {2, 0}};
    EXPECT_EQ(RaisedBy([&] { Image::BuildHuffmanTree(huge, 3); }), Raised::InternalError);
}

TEST_F(HuffmanTreeTest, BrokenTreeInputsAreInternalErrors) {
    CWeightPair pairs[3] = {{0, 4}, {1, -1}, {2, 9}};
    EXPECT_EQ(RaisedBy([&] { Image::BuildHuffmanTree(pairs, 3); }), Raised::InternalError)
        << "negative weight";
    // The first pair is valid, so what is refused here is the count: one pair allows no merge and
    // would leave a leaf as root.
    EXPECT_EQ(RaisedBy([&] { Image::BuildHuffmanTree(pairs, 1); }), Raised::InternalError) << "one pair";

    CHuffmanTree leaf(3, 5);
    CHuffmanEncodeTable table;
    EXPECT_EQ(RaisedBy([&] { AssignCodesFromTree(&leaf, table); }), Raised::InternalError) << "leaf root";
    EXPECT_EQ(RaisedBy([&] { AssignCodesFromTree(nullptr, table); }), Raised::InternalError) << "null root";
    EXPECT_EQ(RaisedBy([&] { Image::MarkCollapsedNodes(&leaf, 0, 16, 0); }), Raised::InternalError);

    // Codes deeper than 16 bits are refused when the tree was not collapsed first.
    CWeightPair fibonacci[20];
    // Fibonacci weights make the tree a chain: 1 + 1 = 2, 2 + 2 = 4, 4 + 3 = 7, with the growing
    // subtree among the two lightest each time. Twenty leaves reach a depth of 19, more than the
    // 16 bits a code can hold.
    std::int32_t a = 1, b = 1;
    for (std::int32_t i = 0; i < 20; ++i) {
        fibonacci[i] = {static_cast<std::uint8_t>(i), a};
        const std::int32_t next = a + b;
        a = b;
        b = next;
    }
    const auto deep = Image::BuildHuffmanTree(fibonacci, 20);
    EXPECT_EQ(RaisedBy([&] { AssignCodesFromTree(deep.get(), table); }), Raised::InternalError);
}

} // namespace
