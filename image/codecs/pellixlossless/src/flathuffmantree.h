// The code table of one context from its 64 weights, built on a fixed array of nodes: the same sort,
// merges, collapse and codes as the tree-based reference (reference/huffmantree.h: BuildHuffmanTree,
// MarkCollapsedNodes, AssignCodesFromTree), but without allocating a node, so that the rebuild after
// every band costs little even on narrow strips.
#pragma once

#include <cstdint>

#include "huffmancodetable.h"

namespace Image {

// The codes of `weights` (the result of WeighCounts, each at least 0) into `table`. A sum of two
// weights beyond the int32 range is the same internal error as in BuildHuffmanTree.
void AssignCodesFromWeights(const std::int32_t (&weights)[kSymbolCount], CHuffmanEncodeTable& table);

} // namespace Image
