// The allocation meter. On Linux this file also defines Qto::doAlloc and Qto::doFree: the program
// exports them (see allocator.list), so the loaded module's calls reach them before the framework
// library's, and they count each block and its size before handing over to the framework's own.
#include "allocationmeter.h"

#include <algorithm>
#include <atomic>
#include <type_traits>

#include "quarto/memory.h"

#if defined(__linux__)
#include <dlfcn.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#endif

namespace Bench {

namespace {

std::atomic<bool> g_measuring{false};
std::atomic<std::int64_t> g_liveBlocks{0};
std::atomic<std::int64_t> g_liveBytes{0};
std::atomic<std::int64_t> g_peakBlocks{0};
std::atomic<std::int64_t> g_peakBytes{0};
std::int64_t g_baseBlocks = 0;
std::int64_t g_baseBytes = 0;
// Without interposition: the framework's live count at the start and the highest one sampled.
std::int64_t g_frameworkBase = 0;
std::int64_t g_frameworkPeak = 0;

} // namespace

#if defined(__linux__)

namespace {

using AllocFunction = void* (*)(std::size_t);
using FreeFunction = void (*)(void*);

void RaiseTo(std::atomic<std::int64_t>& peak, std::int64_t value) noexcept {
    std::int64_t seen = peak.load(std::memory_order_relaxed);
    while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// The framework library's definitions, found past this program in the lookup order.
template <class Function> Function NextDefinition(const char* mangledName) {
    void* symbol = dlsym(RTLD_NEXT, mangledName);
    if (symbol == nullptr) {
        std::fprintf(stderr, "allocation meter: the framework's %s is not found\n", mangledName);
        std::abort();
    }
    return reinterpret_cast<Function>(symbol);
}

void Count(std::int64_t blocks, std::int64_t bytes) noexcept {
    const std::int64_t liveBlocks = g_liveBlocks.fetch_add(blocks, std::memory_order_relaxed) + blocks;
    const std::int64_t liveBytes = g_liveBytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (blocks > 0) {
        RaiseTo(g_peakBlocks, liveBlocks);
        RaiseTo(g_peakBytes, liveBytes);
    }
}

} // namespace

bool MetersBytes() noexcept {
    return true;
}

#else

bool MetersBytes() noexcept {
    return false;
}

#endif

void StartPeakMeasurement() noexcept {
    g_baseBlocks = g_liveBlocks.load();
    g_baseBytes = g_liveBytes.load();
    g_peakBlocks.store(g_baseBlocks);
    g_peakBytes.store(g_baseBytes);
    g_frameworkBase = Qto::GetLiveBlockCount();
    g_frameworkPeak = g_frameworkBase;
    g_measuring.store(true);
}

void StopPeakMeasurement() noexcept {
    g_measuring.store(false);
}

void NotePeak() noexcept {
    g_frameworkPeak = std::max(g_frameworkPeak, Qto::GetLiveBlockCount());
}

std::int64_t PeakBlocksSinceStart() noexcept {
    if (!MetersBytes()) return g_frameworkPeak - g_frameworkBase;
    return g_peakBlocks.load() - g_baseBlocks;
}

std::int64_t PeakBytesSinceStart() noexcept {
    if (!MetersBytes()) return -1;
    return g_peakBytes.load() - g_baseBytes;
}

} // namespace Bench

#if defined(__linux__)

// The interposed allocator (exported by the program through allocator.list).
namespace Qto {

void* doAlloc(std::size_t size) {
    // The mangled name spells size_t's underlying type: unsigned long (m) or unsigned int (j).
    static const auto next = Bench::NextDefinition<Bench::AllocFunction>(
        std::is_same_v<std::size_t, unsigned long> ? "_ZN3Qto7doAllocEm" : "_ZN3Qto7doAllocEj");
    void* block = next(size);
    if (block != nullptr && Bench::g_measuring.load(std::memory_order_relaxed))
        Bench::Count(1, static_cast<std::int64_t>(malloc_usable_size(block)));
    return block;
}

void doFree(void* block) {
    static const auto next = Bench::NextDefinition<Bench::FreeFunction>("_ZN3Qto6doFreeEPv");
    if (block != nullptr && Bench::g_measuring.load(std::memory_order_relaxed))
        Bench::Count(-1, -static_cast<std::int64_t>(malloc_usable_size(block)));
    next(block);
}

} // namespace Qto

#endif
