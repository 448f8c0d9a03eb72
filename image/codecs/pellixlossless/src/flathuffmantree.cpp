// The Huffman tree of one context on fixed arrays: nodes 0 to 63 are the leaves (node s for symbol
// s), nodes 64 to 126 the inner nodes in the order the merges make them.
//
// The merges follow the node list of BuildHuffmanTree without keeping it. That list is sorted by
// descending weight, and a merged node goes behind every node of greater or equal weight, so among
// nodes of one weight it holds the leaves first (in the sort's order) and then the merged nodes, the
// newest last; the next node taken from the end is the lightest, of equal ones the newest merged
// node, else the last such leaf. Merged weights never decrease from one merge to the next (each is
// the sum of the two lightest nodes), so the merged nodes, in the list's order, form a list of their
// own that grows at its heavy end and is taken from its light end: the sorted leaves and this list
// are the node list, and each step takes the lighter of their two light ends.
#include "flathuffmantree.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pellixlossless/pellixformat.h"
#include "quarto/errors.h"
#include "sortranges.h"

namespace Image {

namespace {

constexpr std::int32_t kLeafCount = kSymbolCount;
constexpr std::int32_t kInnerCount = kLeafCount - 1; // 63 merges leave one node
constexpr std::int32_t kNodeCount = kLeafCount + kInnerCount;
constexpr std::uint8_t kNoNode = kNodeCount; // stands before each list of nodes to merge
// The merged list grows towards lower places, by one place per merge at most.
constexpr std::int32_t kMergedListSize = kInnerCount + 1;
// The reach of a node the walk stops at whatever its depth (CFlatHuffmanTree::m_reach).
constexpr std::uint8_t kNoReach = kMaxCodeLength + 1;

// The leaves to sort: weights and node numbers side by side, so that the weights of a range can be
// scanned together.
struct CLeafList {
    std::int32_t* weights;
    std::uint8_t* nodes;

    CLeafList From(std::int32_t first) const noexcept { return CLeafList{weights + first, nodes + first}; }
    void Swap(std::int32_t i, std::int32_t j) const noexcept {
        std::swap(weights[i], weights[j]);
        std::swap(nodes[i], nodes[j]);
    }
    void Move(std::int32_t to, std::int32_t from) const noexcept {
        weights[to] = weights[from];
        nodes[to] = nodes[from];
    }
};

// The sort of SortByDescendingWeight (reference/huffmantree.cpp), step for step in its effect, on the leaves'
// weights: its order of equal weights fixes the codes.
void SelectionSort(CLeafList list, std::int32_t count) {
    for (std::int32_t j = count - 1; j >= 1; --j) {
        std::int32_t best = j;
        std::int32_t bestWeight = list.weights[j];
        for (std::int32_t i = j - 1; i >= 0; --i) {
            const std::int32_t weight = list.weights[i];
            best = bestWeight > weight ? i : best;
            bestWeight = std::min(bestWeight, weight);
        }
        list.Swap(j, best); // a swap with itself when j is the lightest
    }
}

// The masks of the places heavier and lighter than `pivot`, for at least the first `count` places
// from `weights` on, in steps of up to 64 (the list has room for 64 past any range's first; bits past
// the range are the caller's to ignore).
struct CWeightMasks {
    std::uint64_t heavier;
    std::uint64_t lighter;
};

#if defined(__SSE2__)
// Sixteen places at a time, as many times as the range needs (most partitions of a sort see short
// ranges): four compares of four weights each, packed to sixteen bytes in place order, whose sign
// bits the byte mask gathers.
CWeightMasks CompareWithPivot(const std::int32_t* weights, std::int32_t pivot, std::int32_t count) noexcept {
    const __m128i pivots = _mm_set1_epi32(pivot);
    CWeightMasks masks{0, 0};
    for (std::int32_t i = 0; i < count; i += 16) {
        __m128i quads[4];
        for (std::int32_t k = 0; k < 4; ++k)
            quads[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + i + 4 * k));
        const auto gather = [&](auto compare) {
            const __m128i low = _mm_packs_epi32(compare(quads[0]), compare(quads[1]));
            const __m128i high = _mm_packs_epi32(compare(quads[2]), compare(quads[3]));
            return static_cast<std::uint64_t>(
                       static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high))))
                   << i;
        };
        masks.heavier |= gather([&](__m128i w) { return _mm_cmpgt_epi32(w, pivots); });
        masks.lighter |= gather([&](__m128i w) { return _mm_cmplt_epi32(w, pivots); });
    }
    return masks;
}
#else
// A byte per place first, a fixed count of them so that it vectorises whole, then eight bytes of 0 or
// 1 at a time gathered into eight bits by one multiplication (bit k of the product's top byte is
// byte k).
template <class Test> std::uint64_t PlacesWhere(const std::int32_t* weights, Test test) noexcept {
    std::uint8_t meets[kLeafCount];
    for (std::int32_t i = 0; i < kLeafCount; ++i) meets[i] = test(weights[i]) ? 1 : 0;
    std::uint64_t mask = 0;
    for (std::int32_t i = 0; i < kLeafCount; i += 8) {
        std::uint64_t bytes = 0; // byte k of the word is place i + k, on any byte order
        for (std::int32_t k = 0; k < 8; ++k) bytes |= std::uint64_t{meets[i + k]} << 8 * k;
        mask |= (bytes * 0x0102040810204080u >> 56) << i;
    }
    return mask;
}

CWeightMasks CompareWithPivot(const std::int32_t* weights, std::int32_t pivot, std::int32_t) noexcept {
    return CWeightMasks{PlacesWhere(weights, [=](std::int32_t w) { return w > pivot; }),
                        PlacesWhere(weights, [=](std::int32_t w) { return w < pivot; })};
}
#endif

// The sort of a range whose nodes all weigh the same, in its effect, once its first partition has
// swapped its pivot from the middle to the first place: each partition leaves its pivot there and
// the rest of the range goes on alone, down to a selection sort that moves nothing. Nodes of weight
// 0 are left as they are: their order does not matter (MergeWeightlessLeaves).
std::int32_t SortEqualWeights(CLeafList list, std::int32_t count) noexcept {
    if (list.weights[0] == 0) return kRangeSorted;
    for (std::int32_t first = 1; count - first > kSelectionSortMax; ++first)
        list.Swap(first, first + (count - first) / 2);
    return kRangeSorted;
}

// Partitions about pivots of weight 0, in the effect of Partition (below), for as long as the middle
// of the range left weighs 0 and the range is longer than a selection sort's. Nothing is lighter than
// such a pivot and every node of weight above 0 is heavier, so the partition moves only the last of
// those, into the pivot's first place, and leaves the pivot where that one was, with only weight 0
// behind it: in its final order already (MergeWeightlessLeaves). What is left is the part before
// the pivot, with one mask of the places of weight above 0 taken for the whole chain. Weight 0 is
// common far from the peak, and so are such pivots in the sort's longer ranges.
std::int32_t PartitionAboutWeightlessPivots(CLeafList list, std::int32_t count) {
    std::uint64_t weighty =
        CompareWithPivot(list.weights, 0, count).heavier & (~std::uint64_t{0} >> (64 - count));
    while (count > kSelectionSortMax) {
        const std::int32_t middle = count / 2;
        if ((weighty >> middle & 1u) != 0) break; // a pivot with weight: a partition of its own
        const std::uint8_t pivotNode = list.nodes[middle];
        list.Move(middle, 0);
        // The first place's bit goes to the middle, whose own bit is clear.
        weighty = (weighty & ~std::uint64_t{1}) | (weighty & 1u) << middle;
        const std::uint64_t heavier = weighty & ~std::uint64_t{1};
        if (heavier == 0) { // every node weighs 0
            list.weights[0] = 0;
            list.nodes[0] = pivotNode;
            return kRangeSorted;
        }
        const std::int32_t from = 63 - std::countl_zero(heavier);
        list.Move(0, from);
        list.weights[from] = 0;
        list.nodes[from] = pivotNode;
        count = from;
        weighty = (weighty | 1u) & ((std::uint64_t{1} << count) - 1);
    }
    return SortedFrom(count);
}

// Partition in reference/huffmantree.cpp, in its effect: the pivot's place is a hole. While the hole
// is on the left, the walk looks from the right end of the unseen nodes for a heavier one, which fills
// the hole and leaves its own place as the hole; then from the left end for a lighter one, which
// does the same; and so on until the unseen nodes run out. Nodes as heavy as the pivot never move,
// and nodes the walk passes over stay where they are. A node moves only out of the unseen stretch,
// so masks of the heavier and the lighter nodes taken once beforehand find each next move directly
// (ranges of up to 64 nodes), instead of a step and a turn for every node passed.
std::int32_t Partition(CLeafList list, std::int32_t count) {
    Qto::Require(count <= kLeafCount);
    if (list.weights[count / 2] == 0) return PartitionAboutWeightlessPivots(list, count);
    // The masks are taken before the pivot's swap to the first place (which the loads would wait for)
    // and then swapped with it: the pivot's own bits are clear.
    const std::int32_t middle = count / 2;
    const std::int32_t pivotWeight = list.weights[middle];
    const std::uint8_t pivotNode = list.nodes[middle];
    const CWeightMasks before = CompareWithPivot(list.weights, pivotWeight, count);
    list.Swap(0, middle);
    const auto Swapped = [middle](std::uint64_t mask) {
        return (mask & ~std::uint64_t{1}) | (mask & 1u) << middle;
    };
    const std::uint64_t heavier = Swapped(before.heavier);
    const std::uint64_t lighter = Swapped(before.lighter);
    // The nodes to move, of places 1 to count - 1: the heavier ones are taken from the right end and the
    // lighter ones from the left, each kind in its own mask, so that finding the next of one kind does
    // not wait for the other; a node is taken while it lies on the unseen side of the hole.
    const std::uint64_t range = (~std::uint64_t{0} >> (64 - count)) & ~std::uint64_t{1};
    std::uint64_t heavy = heavier & range;
    std::uint64_t light = lighter & range;
    if ((heavy | light) == 0) return SortEqualWeights(list, count);
    std::int32_t hole = 0;
    for (;;) {
        const std::int32_t from = 63 - std::countl_zero(heavy | 1u);
        if (from <= hole) break; // no heavier node right of the hole
        list.Move(hole, from);
        hole = from;
        heavy ^= std::uint64_t{1} << from;
        const std::int32_t lightFrom = light != 0 ? std::countr_zero(light) : 64;
        if (lightFrom >= hole) break; // no lighter node left of the hole
        list.Move(hole, lightFrom);
        hole = lightFrom;
        light &= light - 1;
    }
    list.weights[hole] = pivotWeight;
    list.nodes[hole] = pivotNode;
    return hole;
}

void SortByDescendingWeight(CLeafList list, std::int32_t count) {
    SortRanges(
        count, [&](std::int32_t first, std::int32_t n) { SelectionSort(list.From(first), n); },
        [&](std::int32_t first, std::int32_t n) { return Partition(list.From(first), n); });
}

class CFlatHuffmanTree {
public:
    explicit CFlatHuffmanTree(const std::int32_t (&weights)[kSymbolCount]);

    void AssignCodes(CHuffmanEncodeTable& table) noexcept;

private:
    static bool IsLeaf(std::int32_t node) noexcept { return node < kLeafCount; }
    void MergeWeightlessLeaves(std::int32_t& node) noexcept;
    std::int32_t TakeLightest() noexcept;
    void AddMerged(std::uint8_t node, std::int32_t weight) noexcept;
    void SetReach(std::int32_t node) noexcept;

    std::int32_t m_weight[kNodeCount];
    std::uint8_t m_left[kNodeCount];
    std::uint8_t m_right[kNodeCount];
    // Per node, the fewest steps down from it to a leaf through inner nodes of weight above 0 (0 for a
    // leaf, kNoReach for an inner node of weight 0): MarkCollapsedNodes(root, 0, 16, 0) marks a node it
    // reaches at depth d exactly when d + reach > 16 (AssignCodes).
    std::uint8_t m_reach[kNodeCount];
    std::int32_t m_root = 0;

    // The nodes still to be merged: the sorted leaves at 1 to m_leafCount, the lightest last, and the
    // merged ones at m_mergedFirst to m_mergedEnd - 1, in the node list's order, each list with the
    // weights beside the nodes, so that taking a node reads its weight with one load. The place
    // before each list's first node weighs more than any node (-1 compared as unsigned), so that the
    // lighter of the two light ends is chosen without testing for an empty list.
    // Room for 64 weights past every range's first (CompareWithPivot), the places past the list all 0.
    std::int32_t m_leafWeights[kLeafCount + 1 + kLeafCount] = {};
    std::uint8_t m_leaves[kLeafCount + 1];
    std::int32_t m_leafCount = kLeafCount;
    std::int32_t m_mergedWeights[kMergedListSize];
    std::uint8_t m_merged[kMergedListSize];
    std::int32_t m_mergedFirst = kMergedListSize;
    std::int32_t m_mergedEnd = kMergedListSize;
};

CFlatHuffmanTree::CFlatHuffmanTree(const std::int32_t (&weights)[kSymbolCount]) {
    m_leafWeights[0] = -1;
    m_leaves[0] = kNoNode;
    std::fill(std::begin(m_mergedWeights), std::end(m_mergedWeights), -1);
    for (std::int32_t s = 0; s < kLeafCount; ++s) {
        Qto::Require(weights[s] >= 0);
        m_weight[s] = weights[s];
        m_reach[s] = 0;
        m_leafWeights[s + 1] = weights[s];
        m_leaves[s + 1] = static_cast<std::uint8_t>(s);
    }
    SortByDescendingWeight(CLeafList{m_leafWeights + 1, m_leaves + 1}, kLeafCount);
    std::int32_t node = kLeafCount;
    MergeWeightlessLeaves(node);
    for (; node < kNodeCount; ++node) {
        const std::int32_t left = TakeLightest();
        const std::int32_t right = TakeLightest();
        const std::int64_t sum = std::int64_t{m_weight[left]} + m_weight[right];
        if (sum > INT32_MAX) Qto::FailInternalError();
        m_weight[node] = static_cast<std::int32_t>(sum);
        m_left[node] = static_cast<std::uint8_t>(left);
        m_right[node] = static_cast<std::uint8_t>(right);
        SetReach(node);
        AddMerged(static_cast<std::uint8_t>(node), m_weight[node]);
        m_root = node;
    }
}

// A node of weight 0 stops the walk (kNoReach); any other goes on to its nearer child.
void CFlatHuffmanTree::SetReach(std::int32_t node) noexcept {
    const auto nearer = std::min(m_reach[m_left[node]], m_reach[m_right[node]]);
    m_reach[node] = m_weight[node] > 0 ? static_cast<std::uint8_t>(nearer + 1) : kNoReach;
}

// The leaves of weight 0, the last of the sorted list, are merged with one another before anything
// else, into one subtree of weight 0. Its inner nodes are collapsed (MarkCollapsedNodes stops at a
// node of weight 0) and never walked, so its shape does not matter: it takes the place of the merges
// as one inner node of weight 0, with the leaves its symbols' codes never reach.
void CFlatHuffmanTree::MergeWeightlessLeaves(std::int32_t& node) noexcept {
    std::int32_t first = m_leafCount;
    while (first > 0 && m_leafWeights[first] == 0) --first;
    const std::int32_t weightless = m_leafCount - first;
    if (weightless < 2) return;
    m_weight[node] = 0;
    m_left[node] = m_leaves[first + 1];
    m_right[node] = m_leaves[first + 2];
    m_reach[node] = kNoReach;
    m_leafCount = first;
    AddMerged(static_cast<std::uint8_t>(node), 0);
    m_root = node;
    // Every merge makes one node of two: the subtree stands for weightless - 1 of them. The numbers
    // it leaves out are given weight 0 and leaf 0 as both children, so that the walks over the
    // numbers read nothing unset there (nothing refers to them).
    for (std::int32_t unused = node + 1; unused < node + weightless - 1; ++unused) {
        m_weight[unused] = 0;
        m_left[unused] = 0;
        m_right[unused] = 0;
    }
    node += weightless - 1;
}

// The node that BuildHuffmanTree's list would give up next from its end: the lighter of the two light
// ends, a merged node when they weigh the same (it stands behind leaves of its weight).
std::int32_t CFlatHuffmanTree::TakeLightest() noexcept {
    const std::uint8_t merged = m_merged[m_mergedEnd - 1];
    const std::uint8_t leaf = m_leaves[m_leafCount];
    const bool takeMerged = static_cast<std::uint32_t>(m_mergedWeights[m_mergedEnd - 1]) <=
                            static_cast<std::uint32_t>(m_leafWeights[m_leafCount]);
    m_mergedEnd -= takeMerged;
    m_leafCount -= !takeMerged;
    // Picked by a mask rather than a turn: which list gives the next node follows the weights.
    const auto mask = static_cast<std::uint8_t>(-static_cast<std::int32_t>(takeMerged));
    return leaf ^ ((leaf ^ merged) & mask);
}

// A new merged node weighs at least as much as every other merged node, so it goes to the heavy end,
// behind the merged nodes that weigh as much as it does.
void CFlatHuffmanTree::AddMerged(std::uint8_t node, std::int32_t weight) noexcept {
    std::int32_t place = --m_mergedFirst;
    for (; place + 1 < m_mergedEnd && m_mergedWeights[place + 1] == weight; ++place) {
        m_merged[place] = m_merged[place + 1];
        m_mergedWeights[place] = m_mergedWeights[place + 1];
    }
    m_merged[place] = node;
    m_mergedWeights[place] = weight;
}

// CHuffmanEncodeTable::AssignCodes on the tree that MarkCollapsedNodes(root, 0, 16, 0) marks, in
// one walk without recursion: a child is made after its parent's other nodes are, so it always has
// the smaller number, and going down the numbers gives each walked node its depth before its
// children are looked at. Whether a walked node is marked follows from its depth and its reach (a
// marked node's leaves all lie below depth 16 or under a node of weight 0). Of the marked nodes the
// walk reaches, the escape is the shallowest, of equal depth the first in the walk, which takes left
// before right: the one whose path, read from its first turn, is the least.
void CFlatHuffmanTree::AssignCodes(CHuffmanEncodeTable& table) noexcept {
    // Each walked node's path (bit d the turn at depth d), the same path read from its first turn
    // as the number's top bit, and its depth + 1; 0 for a node not walked.
    std::uint16_t code[kNodeCount];
    std::uint16_t turns[kNodeCount];
    std::uint8_t level[kNodeCount] = {};
    code[m_root] = 0;
    turns[m_root] = 0;
    level[m_root] = 1;
    std::uint32_t escapeKey = UINT32_MAX; // depth, then the turns
    std::int32_t escape = -1;
    for (std::int32_t node = m_root; node >= kLeafCount; --node) {
        if (level[node] == 0) continue;
        const std::uint32_t depth = level[node] - 1u;
        if (depth + m_reach[node] > kMaxCodeLength) {
            const std::uint32_t key = depth << 16 | turns[node];
            if (key < escapeKey) {
                escapeKey = key;
                escape = node;
            }
            continue;
        }
        const std::uint8_t left = m_left[node];
        const std::uint8_t right = m_right[node];
        code[left] = code[node];
        code[right] = static_cast<std::uint16_t>(code[node] + (1u << depth));
        turns[left] = static_cast<std::uint16_t>(turns[node] << 1);
        turns[right] = static_cast<std::uint16_t>(turns[node] << 1 | 1u);
        level[left] = static_cast<std::uint8_t>(depth + 2);
        level[right] = static_cast<std::uint8_t>(depth + 2);
    }
    CHuffmanCode escapeCode;
    if (escape >= 0) {
        escapeCode = CHuffmanCode{code[escape], static_cast<std::uint8_t>(level[escape] - 1)};
        if (escapeCode.length < kShortestEscape) escapeCode.length = kShortestEscape;
    }
    table.escape = escapeCode;
    // The symbols below marked nodes, never walked, share the escape entry (none without an escape).
    for (std::int32_t s = 0; s < kLeafCount; ++s)
        table.entries[s] =
            level[s] != 0 ? CHuffmanCode{code[s], static_cast<std::uint8_t>(level[s] - 1)} : escapeCode;
    for (const CHuffmanCode& entry : table.entries) Qto::Require(entry.length <= kMaxCodeLength);
}

} // namespace

void AssignCodesFromWeights(const std::int32_t (&weights)[kSymbolCount], CHuffmanEncodeTable& table) {
    CFlatHuffmanTree tree(weights);
    tree.AssignCodes(table);
}

} // namespace Image
