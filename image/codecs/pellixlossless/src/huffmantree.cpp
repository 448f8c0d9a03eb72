// Huffman trees from a band's symbol statistics and the code tables derived from them. The encoder
// made the same trees from the same statistics, so the weighting, the sort, the merge order and the
// collapse below must match it step for step.
#include "huffmantree.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "flathuffmantree.h"
#include "quarto/errors.h"
#include "sortranges.h"

namespace Image {

namespace {

constexpr std::int32_t kPeakReach = 20;     // symbols this close to the peak (on the ring) gain weight
constexpr std::int32_t kCountScale = 100;   // a count's weight before the bonus
constexpr std::int32_t kShortestEscape = 9; // the row decoders find the escape in secondary tables only
constexpr std::int32_t kLevelShift[kContextCount] = {2, 2, 7, 7}; // predictor = level << shift

// Weights are int32 in the stored format's arithmetic; anything beyond that range is refused rather
// than wrapped, since a wrapped weight would silently give different codes.
std::int32_t CheckedWeight(std::int64_t weight) {
    if (weight < 0 || weight > INT32_MAX) Qto::FailInternalError();
    return static_cast<std::int32_t>(weight);
}

} // namespace

// ---- Tree nodes ----------------------------------------------------------------------------------

CHuffmanTree::CHuffmanTree(std::uint8_t symbol, std::int32_t weight)
    : m_symbol(symbol), m_leafWeight(weight), m_weight(weight) {
    Qto::Require(weight >= 0);
}

CHuffmanTree::CHuffmanTree(std::unique_ptr<CHuffmanTree> left, std::unique_ptr<CHuffmanTree> right)
    : m_left(std::move(left)), m_right(std::move(right)) {
    // On a failed check the members already own the children, so they are freed with the node.
    Qto::Require(m_left != nullptr && m_right != nullptr);
    m_weight = CheckedWeight(static_cast<std::int64_t>(m_left->m_weight) + m_right->m_weight);
    m_left->m_parent = this;
    m_right->m_parent = this;
}

CHuffmanTree::~CHuffmanTree() {
    m_left.reset();
    m_right.reset();
}

// ---- Node list -----------------------------------------------------------------------------------

CHuffmanNodeList::~CHuffmanNodeList() {
    for (std::int32_t i = 0; i < m_nodes.Count(); ++i) delete m_nodes[i];
}

void CHuffmanNodeList::Reserve(std::int32_t count) {
    m_nodes.Reserve(count);
}

// Room is made before the list takes the node, so a failed growth still frees it.
void CHuffmanNodeList::MakeRoomForOneMore() {
    m_nodes.Reserve(static_cast<std::int64_t>(m_nodes.Count()) + 1);
}

void CHuffmanNodeList::Append(std::unique_ptr<CHuffmanTree> node) {
    Insert(m_nodes.Count(), std::move(node));
}

void CHuffmanNodeList::Insert(std::int32_t position, std::unique_ptr<CHuffmanTree> node) {
    const std::int32_t count = m_nodes.Count();
    Qto::Require(node != nullptr && position >= 0 && position <= count);
    MakeRoomForOneMore();
    CHuffmanTree** nodes = m_nodes.Data();
    std::memmove(nodes + position + 1, nodes + position, sizeof(CHuffmanTree*) * (count - position));
    nodes[position] = node.release();
    m_nodes.SetCount(count + 1);
}

std::unique_ptr<CHuffmanTree> CHuffmanNodeList::RemoveLast() {
    const std::int32_t count = m_nodes.Count();
    Qto::Require(count > 0);
    m_nodes.SetCount(count - 1);
    return std::unique_ptr<CHuffmanTree>(m_nodes[count - 1]);
}

// ---- Sort ----------------------------------------------------------------------------------------

namespace {

// Moves the smallest weight to the end, then the next smallest before it, and so on; of equal
// smallest weights the one nearest the end is taken.
void SelectionSort(CHuffmanTree** nodes, std::int32_t count) {
    for (std::int32_t j = count - 1; j >= 1; --j) {
        std::int32_t best = j;
        for (std::int32_t i = j - 1; i >= 0; --i) {
            if (nodes[best]->Weight() > nodes[i]->Weight()) best = i;
        }
        if (best != j) std::swap(nodes[j], nodes[best]);
    }
}

// Splits around the middle node: heavier ones before it, lighter ones after it, equal ones wherever
// the walk leaves them. The pivot always stands at low + 1 or high - 1. Returns its final place.
std::int32_t Partition(CHuffmanTree** nodes, std::int32_t count) {
    std::swap(nodes[0], nodes[count / 2]);
    std::int32_t pivot = 0;
    std::int32_t low = -1;
    std::int32_t high = count;
    while (high - low > 2) {
        const std::int32_t pivotWeight = nodes[pivot]->Weight();
        if (pivot == low + 1) {
            if (nodes[high - 1]->Weight() > pivotWeight) {
                std::swap(nodes[high - 1], nodes[pivot]);
                ++low;
                pivot = high - 1;
            } else {
                --high;
            }
        } else {
            if (pivotWeight > nodes[low + 1]->Weight()) {
                std::swap(nodes[low + 1], nodes[pivot]);
                --high;
                pivot = low + 1;
            } else {
                ++low;
            }
        }
    }
    return pivot;
}

} // namespace

void SortByDescendingWeight(CHuffmanTree** nodes, std::int32_t count) {
    SortRanges(
        count, [&](std::int32_t first, std::int32_t n) { SelectionSort(nodes + first, n); },
        [&](std::int32_t first, std::int32_t n) { return Partition(nodes + first, n); });
}

// ---- Tree building -------------------------------------------------------------------------------

namespace {

// The place before the first node lighter than `weight`: behind every node of greater or equal
// weight, so that the newest of equal nodes is merged first.
std::int32_t InsertionPoint(const CHuffmanNodeList& list, std::int32_t weight) {
    std::int32_t low = 0;
    std::int32_t high = list.Count();
    while (low < high) {
        const std::int32_t middle = (low + high) / 2;
        if (weight <= list[middle]->Weight()) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

} // namespace

std::unique_ptr<CHuffmanTree> BuildHuffmanTree(const CWeightPair* pairs, std::int32_t count) {
    Qto::Require(pairs != nullptr && count >= 2);
    CHuffmanNodeList list; // frees every node still in it if a check or an allocation fails
    list.Reserve(count);
    for (std::int32_t i = 0; i < count; ++i) {
        list.Append(std::make_unique<CHuffmanTree>(pairs[i].symbol, pairs[i].weight));
    }
    SortByDescendingWeight(list.Nodes(), list.Count());

    while (list.Count() > 1) {
        std::unique_ptr<CHuffmanTree> lightest = list.RemoveLast();
        std::unique_ptr<CHuffmanTree> next = list.RemoveLast();
        auto merged = std::make_unique<CHuffmanTree>(std::move(lightest), std::move(next));
        const std::int32_t position = InsertionPoint(list, merged->Weight());
        list.Insert(position, std::move(merged));
    }
    Qto::Require(list.Count() == 1);
    std::unique_ptr<CHuffmanTree> root = list.RemoveLast();
    Qto::Require(!root->IsLeaf());
    return root;
}

void MarkCollapsedNodes(CHuffmanTree* node, std::int32_t depth, std::int32_t maximumDepth,
                        std::int32_t minimumWeight) {
    Qto::Require(node != nullptr && !node->IsLeaf());
    if (depth >= maximumDepth || node->Weight() <= minimumWeight) {
        node->Mark();
        return;
    }
    CHuffmanTree* left = node->Left();
    CHuffmanTree* right = node->Right();
    if (!left->IsLeaf()) MarkCollapsedNodes(left, depth + 1, maximumDepth, minimumWeight);
    if (!right->IsLeaf()) MarkCollapsedNodes(right, depth + 1, maximumDepth, minimumWeight);
    if (left->IsMarked() && right->IsMarked()) node->Mark();
}

// ---- Codes from the marked tree ------------------------------------------------------------------

namespace {

// Walks the tree giving each leaf its path as code (bit d set where the path turns right at depth d);
// the shallowest marked node, the first of equal depth, becomes the escape.
class CCodeWalk {
public:
    explicit CCodeWalk(CHuffmanEncodeTable& table) noexcept : m_table(table) {}

    void Visit(const CHuffmanTree* node, std::int32_t depth, std::uint64_t code) {
        if (node->IsLeaf()) {
            m_table.entries[node->Symbol()] = MakeCode(code, depth);
        } else if (node->IsMarked()) {
            if (!m_escapeFound || m_table.escape.length > depth) m_table.escape = MakeCode(code, depth);
            m_escapeFound = true;
        } else {
            Visit(node->Left(), depth + 1, code);
            Visit(node->Right(), depth + 1, code + (std::uint64_t{1} << depth));
        }
    }
    bool EscapeFound() const noexcept { return m_escapeFound; }

private:
    // A path deeper than 16 is refused when the table is checked; here it must only not overflow.
    static CHuffmanCode MakeCode(std::uint64_t code, std::int32_t depth) noexcept {
        return CHuffmanCode{static_cast<std::uint16_t>(code), static_cast<std::uint8_t>(depth)};
    }

    CHuffmanEncodeTable& m_table;
    bool m_escapeFound = false;
};

} // namespace

void CHuffmanEncodeTable::AssignCodes(const CHuffmanTree* root) {
    Qto::Require(root != nullptr && !root->IsLeaf());
    Clear();
    CCodeWalk walk(*this);
    walk.Visit(root, 0, 0);
    if (walk.EscapeFound()) {
        // A shallow escape is lengthened with 0 bits; the symbols below marked nodes all share it.
        if (escape.length < kShortestEscape) escape.length = kShortestEscape;
        for (CHuffmanCode& entry : entries) {
            if (entry.length == 0) entry = escape;
        }
    }
    for (const CHuffmanCode& entry : entries) Qto::Require(entry.length <= kMaxCodeLength);
}

// ---- Rebuild from statistics ---------------------------------------------------------------------

void WeighCounts(const std::int32_t (&counts)[kSymbolCount], std::int32_t (&weights)[kSymbolCount]) {
    // The peak is the lowest symbol with the largest count.
    std::int32_t peak = 0;
    for (std::int32_t i = 1; i < kSymbolCount; ++i) {
        if (counts[i] > counts[peak]) peak = i;
    }
    // Emphasis: symbols near the peak on the ring of 64 gain up to 20, so that they keep short codes
    // even where the band hardly saw them.
    std::int64_t emphasized[kSymbolCount];
    for (std::int32_t i = 0; i < kSymbolCount; ++i) {
        const std::int32_t distance =
            std::min((peak - i) & (kSymbolCount - 1), (i - peak) & (kSymbolCount - 1));
        std::int64_t weight = static_cast<std::int64_t>(counts[i]) * kCountScale;
        if (distance <= kPeakReach) weight += kPeakReach - distance;
        emphasized[i] = CheckedWeight(weight);
    }
    // Smoothing from the unfiltered neighbours; the ends keep their weights (no wrap here).
    weights[0] = static_cast<std::int32_t>(emphasized[0]);
    weights[kSymbolCount - 1] = static_cast<std::int32_t>(emphasized[kSymbolCount - 1]);
    for (std::int32_t i = 1; i < kSymbolCount - 1; ++i) {
        const std::int64_t sum = emphasized[i - 1] + 2 * emphasized[i] + emphasized[i + 1];
        weights[i] = CheckedWeight(sum) / 4;
    }
}

void AssignCodesWithTree(const std::int32_t (&weights)[kSymbolCount], CHuffmanEncodeTable& table) {
    CWeightPair pairs[kSymbolCount];
    for (std::int32_t s = 0; s < kSymbolCount; ++s)
        pairs[s] = CWeightPair{static_cast<std::uint8_t>(s), weights[s]};
    const std::unique_ptr<CHuffmanTree> root = BuildHuffmanTree(pairs, kSymbolCount);
    MarkCollapsedNodes(root.get(), 0, kMaxCodeLength, 0);
    table.AssignCodes(root.get());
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
