// The framework's allocator with the live-block count and the allocation-failure switch for tests.
#include "quarto/memory.h"

#include <atomic>
#include <cstdlib>

#include "quarto/errors.h"

namespace Qto {

namespace {
std::atomic<std::int64_t> g_liveBlocks{0};
std::atomic<std::int64_t> g_allocations{0};
std::atomic<std::int64_t> g_failCountdown{0}; // 0: off; n: the nth allocation from now fails

bool ShouldFail() noexcept {
    std::int64_t left = g_failCountdown.load(std::memory_order_relaxed);
    while (left > 0) {
        if (g_failCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return left == 1;
    }
    return false;
}

CMemoryException g_memoryException; // raised without allocating anything
} // namespace

void* doAlloc(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (ShouldFail()) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void doFree(void* block) {
    if (block == nullptr) return;
    g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

void ThrowMemoryException() {
    throw &g_memoryException;
}

std::int64_t GetLiveBlockCount() {
    return g_liveBlocks.load();
}
std::int64_t GetAllocationCount() {
    return g_allocations.load();
}
void FailNthAllocation(std::int64_t n) {
    g_failCountdown.store(n < 0 ? 0 : n);
}

} // namespace Qto
