// The Huffman tree of one context on fixed arrays: nodes 0 to 63 are the leaves (node s for symbol
// s), nodes 64 to 126 the inner nodes in the order the merges make them.
//
// The merges follow the node list of BuildHuffmanTree without keeping it. That list is sorted by
// descending weight, and a merged node goes behind every node of greater or equal weight, so among
// nodes of one weight it holds the leaves first (in the sort's order) and then the merged nodes, the
// newest last; the next node taken from the end is the lightest, of equal ones the newest merged
// node, else the last such leaf. Merged weights never decrease from one merge to the next (each is
// the sum of the two lightest nodes), so the merged nodes wait in creation order, and only those of
// the lightest merged weight are taken newest first: they form a stack, the heavier ones a queue.
#include "flathuffmantree.h"

#include <utility>

#include "quarto/errors.h"

namespace Image {

namespace {

constexpr std::int32_t kLeafCount = kSymbolCount;
constexpr std::int32_t kInnerCount = kLeafCount - 1; // 63 merges leave one node
constexpr std::int32_t kNodeCount = kLeafCount + kInnerCount;
constexpr std::int32_t kSelectionSortMax = 8; // ranges this short are sorted by selection
constexpr std::int32_t kSortStackSize = 32;   // the larger part waits here; the smaller goes first
constexpr std::int32_t kShortestEscape = 9;   // the row decoders find the escape in secondary tables only

struct CListEntry {
    std::int32_t weight;
    std::uint8_t node;
};

// The sort of SortByDescendingWeight (huffmantree.cpp), step for step, on the leaves' weights: its
// order of equal weights fixes the codes.
void SelectionSort(CListEntry* entries, std::int32_t count) {
    for (std::int32_t j = count - 1; j >= 1; --j) {
        std::int32_t best = j;
        for (std::int32_t i = j - 1; i >= 0; --i) {
            if (entries[best].weight > entries[i].weight) best = i;
        }
        if (best != j) std::swap(entries[j], entries[best]);
    }
}

std::int32_t Partition(CListEntry* entries, std::int32_t count) {
    std::swap(entries[0], entries[count / 2]);
    std::int32_t pivot = 0;
    std::int32_t low = -1;
    std::int32_t high = count;
    while (high - low > 2) {
        const std::int32_t pivotWeight = entries[pivot].weight;
        if (pivot == low + 1) {
            if (entries[high - 1].weight > pivotWeight) {
                std::swap(entries[high - 1], entries[pivot]);
                ++low;
                pivot = high - 1;
            } else {
                --high;
            }
        } else {
            if (pivotWeight > entries[low + 1].weight) {
                std::swap(entries[low + 1], entries[pivot]);
                --high;
                pivot = low + 1;
            } else {
                ++low;
            }
        }
    }
    return pivot;
}

void SortByDescendingWeight(CListEntry* entries, std::int32_t count) {
    struct CRange {
        std::int32_t first;
        std::int32_t count;
    };
    CRange stack[kSortStackSize];
    std::int32_t depth = 0;
    CRange range{0, count};
    for (;;) {
        if (range.count <= kSelectionSortMax) {
            SelectionSort(entries + range.first, range.count);
            if (depth == 0) return;
            range = stack[--depth];
            continue;
        }
        const std::int32_t pivot = Partition(entries + range.first, range.count);
        CRange before{range.first, pivot};
        CRange after{range.first + pivot + 1, range.count - pivot - 1};
        if (before.count < after.count) std::swap(before, after);
        if (before.count >= 2) {
            Qto::Require(depth < kSortStackSize);
            stack[depth++] = before;
        }
        range = after;
    }
}

class CFlatHuffmanTree {
public:
    explicit CFlatHuffmanTree(const std::int32_t (&weights)[kSymbolCount]);

    void MarkCollapsedNodes() { Mark(m_root, 0); }
    void AssignCodes(CHuffmanEncodeTable& table) const;

private:
    static bool IsLeaf(std::int32_t node) noexcept { return node < kLeafCount; }
    std::int32_t TakeLightest() noexcept;
    void AddMerged(std::uint8_t node) noexcept;
    void Mark(std::int32_t node, std::int32_t depth);
    void Visit(std::int32_t node, std::int32_t depth, std::uint32_t code, CHuffmanEncodeTable& table,
               bool& escapeFound) const;

    std::int32_t m_weight[kNodeCount];
    std::uint8_t m_left[kNodeCount];
    std::uint8_t m_right[kNodeCount];
    bool m_marked[kNodeCount] = {};
    std::int32_t m_root = 0;

    // The nodes still to be merged: the leaves sorted, the lightest last; the merged nodes of the
    // lightest merged weight (a stack, newest on top); the heavier merged ones in creation order.
    CListEntry m_leaves[kLeafCount];
    std::int32_t m_leafCount = kLeafCount;
    std::uint8_t m_lightest[kInnerCount];
    std::int32_t m_lightestCount = 0;
    std::uint8_t m_queue[kInnerCount];
    std::int32_t m_queueFirst = 0;
    std::int32_t m_queueEnd = 0;
};

CFlatHuffmanTree::CFlatHuffmanTree(const std::int32_t (&weights)[kSymbolCount]) {
    for (std::int32_t s = 0; s < kLeafCount; ++s) {
        Qto::Require(weights[s] >= 0);
        m_weight[s] = weights[s];
        m_leaves[s] = CListEntry{weights[s], static_cast<std::uint8_t>(s)};
    }
    SortByDescendingWeight(m_leaves, kLeafCount);
    for (std::int32_t i = 0; i < kInnerCount; ++i) {
        const std::int32_t left = TakeLightest();
        const std::int32_t right = TakeLightest();
        const std::int64_t sum = std::int64_t{m_weight[left]} + m_weight[right];
        if (sum > INT32_MAX) Qto::FailInternalError();
        const std::int32_t node = kLeafCount + i;
        m_weight[node] = static_cast<std::int32_t>(sum);
        m_left[node] = static_cast<std::uint8_t>(left);
        m_right[node] = static_cast<std::uint8_t>(right);
        AddMerged(static_cast<std::uint8_t>(node));
        m_root = node;
    }
}

// The node that BuildHuffmanTree's list would give up next from its end.
std::int32_t CFlatHuffmanTree::TakeLightest() noexcept {
    if (m_lightestCount == 0 && m_queueFirst < m_queueEnd) {
        // The next merged weight's nodes, oldest first, so that the newest is taken first.
        const std::int32_t weight = m_weight[m_queue[m_queueFirst]];
        while (m_queueFirst < m_queueEnd && m_weight[m_queue[m_queueFirst]] == weight)
            m_lightest[m_lightestCount++] = m_queue[m_queueFirst++];
    }
    // A merged node stands behind leaves of its weight.
    const bool merged =
        m_lightestCount > 0 &&
        (m_leafCount == 0 || m_weight[m_lightest[m_lightestCount - 1]] <= m_leaves[m_leafCount - 1].weight);
    return merged ? m_lightest[--m_lightestCount] : m_leaves[--m_leafCount].node;
}

// A new merged node weighs at least as much as every other merged node; it joins the stack when it
// weighs as much as the nodes there (then no heavier merged node exists).
void CFlatHuffmanTree::AddMerged(std::uint8_t node) noexcept {
    if (m_lightestCount > 0 && m_queueFirst == m_queueEnd && m_weight[node] == m_weight[m_lightest[0]])
        m_lightest[m_lightestCount++] = node;
    else
        m_queue[m_queueEnd++] = node;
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
