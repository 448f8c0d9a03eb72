// The rebuild's codes on a flat node array against the reference tree of allocated nodes: the same
// escape and the same 64 entries for weights full of ties (equal weights are the common case, and
// their order in the sort and the merges decides the codes), and the same internal error on a sum
// beyond the int32 range.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "coderebuild.h"
#include "flathuffmantree.h"
#include "huffmantree.h"
#include "testsupport.h"

namespace {

using Image::CHuffmanEncodeTable;
using Image::kSymbolCount;
using PellixTest::Raised;
using PellixTest::RaisedBy;

using Weights = std::int32_t[kSymbolCount];

class FlatHuffmanTreeTest : public PellixTest::LeakCheckedTest {};

void ExpectSameCodes(const Weights& weights, const std::string& what) {
    CHuffmanEncodeTable flat;
    CHuffmanEncodeTable reference;
    Image::AssignCodesFromWeights(weights, flat);
    Image::AssignCodesWithTree(weights, reference);
    ASSERT_TRUE(flat == reference) << what;
}

// Kinds of weights: few distinct values (ties everywhere), many zeros, the rebuild's own weights
// from sparse counts, wide ranges, and weights that grow like Fibonacci numbers (deep trees).
void FillWeights(std::mt19937& random, std::int32_t kind, Weights& weights) {
    switch (kind) {
    case 0: {
        const std::uint32_t values = 1 + random() % 4;
        for (auto& w : weights) w = static_cast<std::int32_t>(random() % values);
        break;
    }
    case 1:
        for (auto& w : weights) w = random() % 3 == 0 ? static_cast<std::int32_t>(random() % 50) : 0;
        break;
    case 2: {
        std::int32_t counts[kSymbolCount] = {};
        for (std::uint32_t n = random() % 600; n > 0; --n) ++counts[(random() % 9 + random() % 9) % 64];
        Image::WeighCounts(counts, weights);
        break;
    }
    case 3:
        for (auto& w : weights) w = static_cast<std::int32_t>(random() % 1'000'000);
        break;
    default: {
        std::int32_t a = 1, b = 1;
        for (auto& w : weights) {
            w = random() % 4 == 0 ? a : static_cast<std::int32_t>(random() % 3);
            const std::int32_t next = a + b < 20'000'000 ? a + b : 1;
            a = b;
            b = next;
        }
        break;
    }
    }
}

TEST_F(FlatHuffmanTreeTest, GivesTheReferenceTreesCodes) {
    std::mt19937 random(2024);
    for (std::int32_t trial = 0; trial < 3000; ++trial) {
        Weights weights;
        FillWeights(random, trial % 5, weights);
        ExpectSameCodes(weights, "trial " + std::to_string(trial));
        if (HasFatalFailure()) return;
    }
}

TEST_F(FlatHuffmanTreeTest, EdgeWeights) {
    Weights zeros = {};
    ExpectSameCodes(zeros, "all zero");
    Weights ones;
    for (auto& w : ones) w = 1;
    ExpectSameCodes(ones, "all one");
    Weights single = {};
    single[40] = 7;
    ExpectSameCodes(single, "one weight");
    Weights descending;
    for (std::int32_t s = 0; s < kSymbolCount; ++s) descending[s] = kSymbolCount - s;
    ExpectSameCodes(descending, "descending");
}

TEST_F(FlatHuffmanTreeTest, SumBeyondInt32IsAnInternalError) {
    Weights weights = {};
    for (std::int32_t s = 0; s < 10; ++s) weights[s] = 500'000'000;
    CHuffmanEncodeTable table;
    EXPECT_EQ(RaisedBy([&] { Image::AssignCodesFromWeights(weights, table); }), Raised::InternalError);
    weights[0] = -1;
    EXPECT_EQ(RaisedBy([&] { Image::AssignCodesFromWeights(weights, table); }), Raised::InternalError);
}

} // namespace
