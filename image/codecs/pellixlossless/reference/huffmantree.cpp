// The tree-based code rebuild, as the format describes it: nodes in framework memory, the format's
// sort, the merge order and the collapse. The core's rebuild (flathuffmantree.cpp) must give the
// same codes; this is the reference the tests and fuzzers hold it to, and it ships in no library.
#include "huffmantree.h"

#include <cstring>
#include <utility>

#include "pellixlossless/pellixformat.h"
#include "quarto/errors.h"
#include "sortranges.h"

namespace Image {

// ---- Tree nodes ----------------------------------------------------------------------------------

CHuffmanTree::CHuffmanTree(std::uint8_t symbol, std::int32_t weight)
    : m_symbol(symbol), m_leafWeight(weight), m_weight(weight) {
    Qto::Require(weight >= 0);
}

CHuffmanTree::CHuffmanTree(std::unique_ptr<CHuffmanTree> left, std::unique_ptr<CHuffmanTree> right)
    : m_left(std::move(left)), m_right(std::move(right)) {
    // On a failed check the members already own the children, so they are freed with the node.
    Qto::Require(m_left != nullptr && m_right != nullptr);
    const std::int64_t weight = static_cast<std::int64_t>(m_left->m_weight) + m_right->m_weight;
    if (weight > INT32_MAX) Qto::FailInternalError(); // a wrapped weight would give other codes
    m_weight = static_cast<std::int32_t>(weight);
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

void AssignCodesFromTree(const CHuffmanTree* root, CHuffmanEncodeTable& table) {
    Qto::Require(root != nullptr && !root->IsLeaf());
    table.Clear();
    CCodeWalk walk(table);
    walk.Visit(root, 0, 0);
    if (walk.EscapeFound()) {
        // A shallow escape is lengthened with 0 bits; the symbols below marked nodes all share it.
        if (table.escape.length < kShortestEscape) table.escape.length = kShortestEscape;
        for (CHuffmanCode& entry : table.entries) {
            if (entry.length == 0) entry = table.escape;
        }
    }
    for (const CHuffmanCode& entry : table.entries) Qto::Require(entry.length <= kMaxCodeLength);
}

void AssignCodesWithTree(const std::int32_t (&weights)[kSymbolCount], CHuffmanEncodeTable& table) {
    CWeightPair pairs[kSymbolCount];
    for (std::int32_t s = 0; s < kSymbolCount; ++s)
        pairs[s] = CWeightPair{static_cast<std::uint8_t>(s), weights[s]};
    const std::unique_ptr<CHuffmanTree> root = BuildHuffmanTree(pairs, kSymbolCount);
    MarkCollapsedNodes(root.get(), 0, kMaxCodeLength, 0);
    AssignCodesFromTree(root.get(), table);
}

} // namespace Image
