// The framework allocator's cost per block.
#include "allocatorcost.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>

#include "quarto/memory.h"

namespace Bench {

namespace {

// Times the framework allocator in a fixed pattern: each round makes 512 blocks in four
// alternating sizes, then frees them in the order they were made, and the fastest sample becomes
// the cost per pair.
constexpr int kBlocksPerRound = 512;
constexpr int kRoundsPerSample = 200;
constexpr int kSamples = 7;
constexpr std::array<std::size_t, 4> kBlockSizes{16, 24, 32, 48}; // the sizes of tree nodes and lists

double SampleSeconds(std::array<void*, kBlocksPerRound>& blocks) {
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < kRoundsPerSample; ++round) {
        for (int i = 0; i < kBlocksPerRound; ++i)
            blocks[i] = Qto::doAlloc(kBlockSizes[i % kBlockSizes.size()]);
        for (void* block : blocks) Qto::doFree(block);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

double MeasureAllocatorPairNanoseconds() {
    std::array<void*, kBlocksPerRound> blocks{};
    double best = SampleSeconds(blocks); // also warms the allocator up
    for (int i = 0; i < kSamples; ++i) best = std::min(best, SampleSeconds(blocks));
    // One sample covers 200 * 512 = 102400 pairs, so a best sample of 0.002048 s gives 20 ns per
    // pair.
    return best * 1e9 / (double(kRoundsPerSample) * kBlocksPerRound);
}

} // namespace Bench
