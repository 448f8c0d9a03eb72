// The tree-based code rebuild, the reference the core's flat rebuild is held to: Huffman trees of a
// band's weights, their sort and collapse, and the codes read off the marked tree. Linked by the
// tests and the fuzzers only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "huffmancodetable.h"
#include "quarto/memory.h"
#include "quarto/pointerarray.h"

namespace Image {

// One node of a Huffman tree; destroying the root frees the whole tree. Nodes live in framework memory.
class CHuffmanTree {
public:
    // A leaf; a negative weight is an internal error.
    CHuffmanTree(std::uint8_t symbol, std::int32_t weight);
    // An inner node owning both children; its weight is their sum, which must fit an int32
    // (internal error otherwise, and the children are freed with the node).
    CHuffmanTree(std::unique_ptr<CHuffmanTree> left, std::unique_ptr<CHuffmanTree> right);
    CHuffmanTree(const CHuffmanTree&) = delete;
    CHuffmanTree& operator=(const CHuffmanTree&) = delete;
    ~CHuffmanTree(); // the left child, then the right one

    static void* operator new(std::size_t size) { return Qto::AllocOrThrow(size); }
    static void operator delete(void* block) noexcept { Qto::doFree(block); }

    bool IsLeaf() const noexcept { return m_left == nullptr; }
    const CHuffmanTree* Parent() const noexcept { return m_parent; }
    CHuffmanTree* Left() const noexcept { return m_left.get(); }
    CHuffmanTree* Right() const noexcept { return m_right.get(); }
    std::uint8_t Symbol() const noexcept { return m_symbol; }
    std::int32_t LeafWeight() const noexcept { return m_leafWeight; }
    std::int32_t Weight() const noexcept { return m_weight; }
    bool IsMarked() const noexcept { return m_mark; }
    void Mark() noexcept { m_mark = true; }

private:
    CHuffmanTree* m_parent = nullptr;
    std::unique_ptr<CHuffmanTree> m_left;
    std::unique_ptr<CHuffmanTree> m_right;
    std::uint8_t m_symbol = 0;
    std::int32_t m_leafWeight = 0;
    std::int32_t m_weight = 0;
    bool m_mark = false;
};

// The nodes still to be merged, kept in order of descending weight; owns the nodes it holds.
class CHuffmanNodeList {
public:
    CHuffmanNodeList() noexcept = default;
    CHuffmanNodeList(const CHuffmanNodeList&) = delete;
    CHuffmanNodeList& operator=(const CHuffmanNodeList&) = delete;
    ~CHuffmanNodeList();

    std::int32_t Count() const noexcept { return m_nodes.Count(); }
    CHuffmanTree** Nodes() noexcept { return m_nodes.Data(); }
    const CHuffmanTree* operator[](std::int32_t i) const noexcept { return m_nodes[i]; }

    void Reserve(std::int32_t count);
    void Append(std::unique_ptr<CHuffmanTree> node);
    void Insert(std::int32_t position, std::unique_ptr<CHuffmanTree> node);
    std::unique_ptr<CHuffmanTree> RemoveLast();

private:
    void MakeRoomForOneMore();

    Qto::CGrowArray<CHuffmanTree*, 8> m_nodes;
};

// Sorts by descending weight with the format's quicksort; its order of equal weights fixes the codes.
void SortByDescendingWeight(CHuffmanTree** nodes, std::int32_t count);

struct CWeightPair {
    std::uint8_t symbol;
    std::int32_t weight;
};

// The Huffman tree of `count` pairs (at least 2); the caller owns the root.
std::unique_ptr<CHuffmanTree> BuildHuffmanTree(const CWeightPair* pairs, std::int32_t count);

// Marks the inner nodes whose symbols get no code of their own: those at `maximumDepth`, those of
// weight at most `minimumWeight`, and those whose two children are marked. Called as (root, 0, 16, 0).
void MarkCollapsedNodes(CHuffmanTree* node, std::int32_t depth, std::int32_t maximumDepth,
                        std::int32_t minimumWeight);

// Fills `table` from a tree marked by MarkCollapsedNodes.
void AssignCodesFromTree(const CHuffmanTree* root, CHuffmanEncodeTable& table);

// The codes of one context's weights through a tree of allocated nodes, as the format describes the
// rebuild: the reference for AssignCodesFromWeights (flathuffmantree.h), which the core uses.
void AssignCodesWithTree(const std::int32_t (&weights)[kSymbolCount], CHuffmanEncodeTable& table);

} // namespace Image
