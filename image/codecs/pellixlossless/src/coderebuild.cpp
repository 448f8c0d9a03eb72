// The rebuild of the next band's code tables from a band's symbol statistics: the weighting, the
// codes (flathuffmantree.cpp), the memos and the header bytes. The encoder derives the same codes
// from the same statistics, so every step here is part of the data format.
#include "coderebuild.h"

#include <algorithm>
#include <iterator>

#include "flathuffmantree.h"
#include "pellixlossless/pellixformat.h"
#include "quarto/errors.h"

namespace Image {

namespace {

constexpr std::int32_t kPeakReach = 20;   // symbols this close to the peak (on the ring) gain weight
constexpr std::int32_t kCountScale = 100; // a count's weight before the bonus

// Weights are int32 in the stored format's arithmetic; anything beyond that range is refused rather
// than wrapped, since a wrapped weight would silently give different codes.
std::int32_t CheckedWeight(std::int64_t weight) {
    if (weight < 0 || weight > INT32_MAX) Qto::FailInternalError();
    return static_cast<std::int32_t>(weight);
}

// The peak is the lowest symbol with the largest count.
std::int32_t PeakOf(const std::int32_t (&counts)[kSymbolCount]) noexcept {
    std::int32_t peak = 0;
    for (std::int32_t i = 1; i < kSymbolCount; ++i) {
        if (counts[i] > counts[peak]) peak = i;
    }
    return peak;
}

// Emphasis: symbols near the peak on the ring of 64 gain up to 20, so that they keep short codes even
// where the band hardly saw them.
constexpr std::int32_t PeakBonus(std::int32_t peak, std::int32_t symbol) noexcept {
    const std::int32_t distance =
        std::min((peak - symbol) & (kSymbolCount - 1), (symbol - peak) & (kSymbolCount - 1));
    return std::max(kPeakReach - distance, 0);
}

// With no count above this (and none negative), no weight and no sum of the smoothing leaves the
// range 0 to INT32_MAX.
constexpr std::int32_t kUncheckedCountMax = (INT32_MAX / 4 - kPeakReach) / kCountScale;

// The weighting in `Wide` arithmetic, each weight and smoothing sum passed through `fit` (a range check,
// or nothing where the range is known).
template <class Wide, class Fit>
void Weigh(const std::int32_t (&counts)[kSymbolCount], std::int32_t peak,
           std::int32_t (&weights)[kSymbolCount], Fit fit) {
    Wide emphasized[kSymbolCount];
    for (std::int32_t i = 0; i < kSymbolCount; ++i)
        emphasized[i] =
            fit(static_cast<Wide>(counts[i]) * kCountScale + static_cast<Wide>(PeakBonus(peak, i)));
    // Smoothing from the unfiltered neighbours; the ends keep their weights (no wrap here).
    weights[0] = static_cast<std::int32_t>(emphasized[0]);
    weights[kSymbolCount - 1] = static_cast<std::int32_t>(emphasized[kSymbolCount - 1]);
    for (std::int32_t i = 1; i < kSymbolCount - 1; ++i)
        weights[i] =
            static_cast<std::int32_t>(fit(emphasized[i - 1] + 2 * emphasized[i] + emphasized[i + 1]) / 4);
}

} // namespace

void WeighCounts(const std::int32_t (&counts)[kSymbolCount], std::int32_t (&weights)[kSymbolCount]) {
    const std::int32_t peak = PeakOf(counts);
    // Counts from 0 to kUncheckedCountMax are weighed in unsigned 32 bits without checks, which lets
    // the loops vectorise; others in 64 bits, each weight and sum checked.
    if (counts[peak] <= kUncheckedCountMax && *std::min_element(std::begin(counts), std::end(counts)) >= 0)
        return Weigh<std::uint32_t>(counts, peak, weights, [](std::uint32_t weight) { return weight; });
    Weigh<std::int64_t>(counts, peak, weights,
                        [](std::int64_t weight) { return std::int64_t{CheckedWeight(weight)}; });
}

void RebuildContextTable(std::int32_t (&counts)[kSymbolCount], CHuffmanEncodeTable& table) {
    std::int32_t weights[kSymbolCount];
    WeighCounts(counts, weights);
    std::copy(std::begin(weights), std::end(weights), std::begin(counts));
    AssignCodesFromWeights(weights, table);
}

void RebuildContextTable(std::int32_t (&counts)[kSymbolCount], CHuffmanEncodeTable& table,
                         CContextRebuildMemo& memo) {
    if (memo.valid && std::equal(std::begin(counts), std::end(counts), std::begin(memo.counts))) {
        std::copy(std::begin(memo.weights), std::end(memo.weights), std::begin(counts));
        table = memo.table;
        return;
    }
    std::copy(std::begin(counts), std::end(counts), std::begin(memo.counts));
    memo.valid = false; // until the rebuild has succeeded
    RebuildContextTable(counts, table);
    std::copy(std::begin(counts), std::end(counts), std::begin(memo.weights));
    memo.table = table;
    memo.valid = true;
}

void RebuildCodeSet(bool withoutReference, std::int32_t (&counts)[kContextCount][kSymbolCount],
                    const std::uint32_t (&predictors)[kContextCount], CHuffmanCodeSet& set,
                    CContextRebuildMemo (*memos)[kContextCount]) {
    const auto rebuild = [&](std::int32_t context) {
        if (memos != nullptr)
            RebuildContextTable(counts[context], set.tables[context], (*memos)[context]);
        else
            RebuildContextTable(counts[context], set.tables[context]);
    };
    if (withoutReference) {
        // Every pixel was coded in context 1; the other tables stay empty and are never built.
        set.tables[0].Clear();
        set.tables[2].Clear();
        set.tables[3].Clear();
        rebuild(1);
    } else {
        for (std::int32_t context : {1, 0, 2, 3}) rebuild(context);
    }
    // The next band starts each predictor from the level it ended with.
    for (std::int32_t k = 0; k < kContextCount; ++k) {
        set.headerBytes[k] = static_cast<std::uint8_t>(predictors[k] >> kLevelShift[k]);
    }
}

} // namespace Image
