// The framework's growable arrays: CByteArray, which carries a code-table block, and CGrowArray.
// Both keep a count and a capacity and grow by the greater of half the capacity (with a floor)
// and the shortfall.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "quarto/errors.h"
#include "quarto/memory.h"

namespace Qto {

namespace detail {
// New capacity for `required` elements: capacity + max(max(capacity / 2, floor), required - capacity).
// Computed in 64 bits; a capacity that does not fit an int32 counts as exhausted memory.
inline std::int32_t GrownCapacity(std::int32_t capacity, std::int64_t required, std::int32_t floor) {
    std::int64_t half = capacity / 2;
    if (half < floor) half = floor;
    std::int64_t shortfall = required - capacity;
    std::int64_t grown = static_cast<std::int64_t>(capacity) + (half > shortfall ? half : shortfall);
    if (grown > INT32_MAX) ThrowMemoryException();
    return static_cast<std::int32_t>(grown);
}

inline void* AllocElements(std::int64_t count, std::size_t elementSize) {
    std::uint64_t bytes = static_cast<std::uint64_t>(count) * elementSize;
    if (count < 0 || bytes > SIZE_MAX / 2) ThrowMemoryException();
    return AllocOrThrow(static_cast<std::size_t>(bytes));
}
} // namespace detail

// A byte array whose buffer is a doAlloc block owned by whoever holds the array.
struct CByteArray {
    std::int32_t count = 0;
    std::uint8_t* buffer = nullptr;
    std::int32_t capacity = 0;

    CByteArray() noexcept = default;
    CByteArray(const CByteArray&) = delete;
    CByteArray& operator=(const CByteArray&) = delete;
    ~CByteArray() { Free(); }

    // Makes room for `required` bytes, keeping the count bytes in use; floor of the growth is 8.
    void Reserve(std::int32_t required) {
        if (required <= capacity) return;
        std::int32_t grown = detail::GrownCapacity(capacity, required, 8);
        auto* block = static_cast<std::uint8_t*>(AllocOrThrow(static_cast<std::size_t>(grown)));
        if (count > 0) std::memcpy(block, buffer, static_cast<std::size_t>(count));
        if (buffer != nullptr) doFree(buffer);
        buffer = block;
        capacity = grown;
    }
    void Free() noexcept {
        count = 0;
        if (buffer != nullptr) doFree(buffer);
        buffer = nullptr;
        capacity = 0;
    }
};

// A growable array of trivially copyable elements. The first InlineCount elements live inside the
// array itself; larger capacities use a doAlloc block. Floor is the least growth step.
template <class T, std::int32_t Floor, std::int32_t InlineCount = 0> class CGrowArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    CGrowArray() noexcept = default;
    CGrowArray(const CGrowArray&) = delete;
    CGrowArray& operator=(const CGrowArray&) = delete;
    ~CGrowArray() { FreeBlock(); }

    std::int32_t Count() const noexcept { return m_count; }
    std::int32_t Capacity() const noexcept { return m_capacity; }
    T* Data() noexcept { return m_data; }
    const T* Data() const noexcept { return m_data; }
    T& operator[](std::int32_t i) noexcept { return m_data[i]; }
    const T& operator[](std::int32_t i) const noexcept { return m_data[i]; }
    bool IsInline() const noexcept { return m_data == InlineData(); }

    // Grows, if needed, so that `required` elements fit; the elements in use are kept.
    void Reserve(std::int64_t required) {
        if (required <= m_capacity) return;
        std::int32_t grown = detail::GrownCapacity(m_capacity, required, Floor);
        T* block = static_cast<T*>(detail::AllocElements(grown, sizeof(T)));
        if (m_count > 0) std::memcpy(static_cast<void*>(block), m_data, sizeof(T) * m_count);
        FreeBlock();
        m_data = block;
        m_capacity = grown;
    }
    void Append(const T& value) {
        if (m_count == m_capacity) Reserve(static_cast<std::int64_t>(m_count) + 1);
        m_data[m_count++] = value;
    }
    // Sets the number of elements in use; it must fit the capacity.
    void SetCount(std::int32_t count) {
        Require(count >= 0 && count <= m_capacity);
        m_count = count;
    }
    // Back to the initial state: inline storage (or none), count 0; a block is freed.
    void Reset() noexcept {
        FreeBlock();
        m_data = InlineData();
        m_capacity = InlineCount;
        m_count = 0;
    }

private:
    T* InlineData() noexcept { return InlineCount > 0 ? reinterpret_cast<T*>(m_inline) : nullptr; }
    const T* InlineData() const noexcept {
        return InlineCount > 0 ? reinterpret_cast<const T*>(m_inline) : nullptr;
    }
    void FreeBlock() noexcept {
        if (m_data != nullptr && m_data != InlineData()) doFree(m_data);
    }

    T* m_data = InlineData();
    std::int32_t m_count = 0;
    std::int32_t m_capacity = InlineCount;
    alignas(T) unsigned char m_inline[InlineCount > 0 ? InlineCount * sizeof(T) : 1];
};

} // namespace Qto
