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
#include <iterator>
#include <utility>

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
constexpr std::int32_t kShortestEscape = 9; // the row decoders find the escape in secondary tables only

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

// The sort of SortByDescendingWeight (huffmantree.cpp), step for step in its effect, on the leaves'
// weights: its order of equal weights fixes the codes.
void SelectionSort(CLeafList list, std::int32_t count) {
    for (std::int32_t j = count - 1; j >= 1; --j) {
        std::int32_t best = j;
        for (std::int32_t i = j - 1; i >= 0; --i) {
            if (list.weights[best] > list.weights[i]) best = i;
        }
        if (best != j) list.Swap(j, best);
    }
}

// Partition in huffmantree.cpp, grouped: while the pivot stands on the left, the walk skips from the
// right every node that is not heavier; the first heavier one takes the pivot's place, and the
// pivot's place moves there; then the walk skips from the left every node that is not lighter, and
// so on. The pivot is held aside and written once its place is final.
//
// A pivot that weighs the least of its range (as every pivot of weight 0 does, and weights of 0 are
// the common case) lets the walk skip all of the range but the trailing nodes of its weight; one
// that weighs the most stays first. Both are found from the range's least and greatest weight, which
// takes a short branch-free loop, where the walk itself would take as many steps as nodes; without
// that, ranges full of equal weights sort in time quadratic in their length.
std::int32_t Partition(CLeafList list, std::int32_t count) {
    list.Swap(0, count / 2);
    const std::int32_t pivotWeight = list.weights[0];
    const std::uint8_t pivotNode = list.nodes[0];
    std::int32_t least = pivotWeight;
    std::int32_t greatest = pivotWeight;
    for (std::int32_t i = 1; i < count; ++i) {
        least = std::min(least, list.weights[i]);
        greatest = std::max(greatest, list.weights[i]);
    }
    if (greatest == pivotWeight) return 0;
    std::int32_t place = 0;
    if (least == pivotWeight) {
        // The last heavier node takes the first place; the nodes after it weigh as much as the pivot.
        place = count - 1;
        while (list.weights[place] == pivotWeight) --place;
        list.Move(0, place);
    } else {
        std::int32_t low = -1;
        std::int32_t high = count;
        for (;;) {
            // The pivot's place is low + 1.
            while (high - low > 2 && list.weights[high - 1] <= pivotWeight) --high;
            if (high - low <= 2) break;
            list.Move(place, high - 1);
            low = place;
            place = high - 1;
            // The pivot's place is high - 1.
            while (high - low > 2 && list.weights[low + 1] >= pivotWeight) ++low;
            if (high - low <= 2) break;
            list.Move(place, low + 1);
            high = place;
            place = low + 1;
        }
    }
    list.weights[place] = pivotWeight;
    list.nodes[place] = pivotNode;
    return place;
}

void SortByDescendingWeight(CLeafList list, std::int32_t count) {
    SortRanges(
        count, [&](std::int32_t first, std::int32_t n) { SelectionSort(list.From(first), n); },
        [&](std::int32_t first, std::int32_t n) { return Partition(list.From(first), n); });
}

class CFlatHuffmanTree {
public:
    explicit CFlatHuffmanTree(const std::int32_t (&weights)[kSymbolCount]);

    void MarkCollapsedNodes() { Mark(m_root, 0); }
    void AssignCodes(CHuffmanEncodeTable& table) const;

private:
    static bool IsLeaf(std::int32_t node) noexcept { return node < kLeafCount; }
    void MergeWeightlessLeaves(std::int32_t& node) noexcept;
    std::int32_t TakeLightest() noexcept;
    void AddMerged(std::uint8_t node) noexcept;
    void Mark(std::int32_t node, std::int32_t depth);
    void Visit(std::int32_t node, std::int32_t depth, std::uint32_t code, CHuffmanEncodeTable& table,
               bool& escapeFound) const;

    std::int32_t m_weight[kNodeCount + 1]; // kNoNode's weight last
    std::uint8_t m_left[kNodeCount];
    std::uint8_t m_right[kNodeCount];
    bool m_marked[kNodeCount] = {};
    std::int32_t m_root = 0;

    // The nodes still to be merged: the sorted leaves at 1 to m_leafCount, the lightest last, and the
    // merged ones at m_mergedFirst to m_mergedEnd - 1, in the node list's order. The place before
    // each list's first node names kNoNode, which weighs more than any node, so that the lighter of
    // the two light ends is chosen without testing for an empty list.
    std::int32_t m_leafWeights[kLeafCount + 1];
    std::uint8_t m_leaves[kLeafCount + 1];
    std::int32_t m_leafCount = kLeafCount;
    std::uint8_t m_merged[kMergedListSize];
    std::int32_t m_mergedFirst = kMergedListSize;
    std::int32_t m_mergedEnd = kMergedListSize;
};

CFlatHuffmanTree::CFlatHuffmanTree(const std::int32_t (&weights)[kSymbolCount]) {
    m_weight[kNoNode] = -1; // compared as unsigned: heavier than any node
    m_leaves[0] = kNoNode;
    std::fill(std::begin(m_merged), std::end(m_merged), kNoNode);
    for (std::int32_t s = 0; s < kLeafCount; ++s) {
        Qto::Require(weights[s] >= 0);
        m_weight[s] = weights[s];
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
        AddMerged(static_cast<std::uint8_t>(node));
        m_root = node;
    }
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
    m_leafCount = first;
    AddMerged(static_cast<std::uint8_t>(node));
    m_root = node;
    // Every merge makes one node of two: the subtree stands for weightless - 1 of them.
    node += weightless - 1;
}

// The node that BuildHuffmanTree's list would give up next from its end: the lighter of the two light
// ends, a merged node when they weigh the same (it stands behind leaves of its weight).
std::int32_t CFlatHuffmanTree::TakeLightest() noexcept {
    const std::uint8_t merged = m_merged[m_mergedEnd - 1];
    const std::uint8_t leaf = m_leaves[m_leafCount];
    const bool takeMerged =
        static_cast<std::uint32_t>(m_weight[merged]) <= static_cast<std::uint32_t>(m_weight[leaf]);
    m_mergedEnd -= takeMerged;
    m_leafCount -= !takeMerged;
    return takeMerged ? merged : leaf;
}

// A new merged node weighs at least as much as every other merged node, so it goes to the heavy end,
// behind the merged nodes that weigh as much as it does.
void CFlatHuffmanTree::AddMerged(std::uint8_t node) noexcept {
    std::int32_t place = --m_mergedFirst;
    for (; place + 1 < m_mergedEnd && m_weight[m_merged[place + 1]] == m_weight[node]; ++place)
        m_merged[place] = m_merged[place + 1];
    m_merged[place] = node;
}

// MarkCollapsedNodes(root, 0, 16, 0).
void CFlatHuffmanTree::Mark(std::int32_t node, std::int32_t depth) {
    if (depth >= kMaxCodeLength || m_weight[node] <= 0) {
        m_marked[node] = true;
        return;
    }
    const std::int32_t left = m_left[node];
    const std::int32_t right = m_right[node];
    if (!IsLeaf(left)) Mark(left, depth + 1);
    if (!IsLeaf(right)) Mark(right, depth + 1);
    m_marked[node] = m_marked[left] && m_marked[right];
}

void CFlatHuffmanTree::Visit(std::int32_t node, std::int32_t depth, std::uint32_t code,
                             CHuffmanEncodeTable& table, bool& escapeFound) const {
    const CHuffmanCode here{static_cast<std::uint16_t>(code), static_cast<std::uint8_t>(depth)};
    if (IsLeaf(node)) {
        table.entries[node] = here;
    } else if (m_marked[node]) {
        if (!escapeFound || table.escape.length > depth) table.escape = here;
        escapeFound = true;
    } else {
        Visit(m_left[node], depth + 1, code, table, escapeFound);
        Visit(m_right[node], depth + 1, code + (1u << depth), table, escapeFound);
    }
}

// CHuffmanEncodeTable::AssignCodes on the marked tree.
void CFlatHuffmanTree::AssignCodes(CHuffmanEncodeTable& table) const {
    table.Clear();
    bool escapeFound = false;
    Visit(m_root, 0, 0, table, escapeFound);
    if (escapeFound) {
        if (table.escape.length < kShortestEscape) table.escape.length = kShortestEscape;
        for (CHuffmanCode& entry : table.entries) {
            if (entry.length == 0) entry = table.escape;
        }
    }
    for (const CHuffmanCode& entry : table.entries) Qto::Require(entry.length <= kMaxCodeLength);
}

} // namespace

void AssignCodesFromWeights(const std::int32_t (&weights)[kSymbolCount], CHuffmanEncodeTable& table) {
    CFlatHuffmanTree tree(weights);
    tree.MarkCollapsedNodes();
    tree.AssignCodes(table);
}

} // namespace Image
