// The framework's allocator: every block of a module comes from doAlloc and goes back through doFree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarto/export.h"

namespace Qto {

// A block of at least `size` bytes, aligned for any type, or null when memory is exhausted.
QTO_API void* doAlloc(std::size_t size);
QTO_API void doFree(void* block);

// Raises the framework's memory exception; called by modules as soon as doAlloc answers null.
[[noreturn]] QTO_API void ThrowMemoryException();

// doAlloc, raising the memory exception instead of answering null.
inline void* AllocOrThrow(std::size_t size) {
    void* block = doAlloc(size);
    if (block == nullptr) ThrowMemoryException();
    return block;
}

// Test hooks: the number of blocks handed out and not yet freed, the number of allocations so far,
// and a switch that makes the nth allocation from now (1 = the next one) answer null; 0 turns it off.
QTO_API std::int64_t GetLiveBlockCount();
QTO_API std::int64_t GetAllocationCount();
QTO_API void FailNthAllocation(std::int64_t n);

} // namespace Qto
