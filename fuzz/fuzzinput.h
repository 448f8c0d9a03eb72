// The fuzzer's bytes taken apart into the values a target needs. Once the bytes are used up every
// value reads as zero, so a short input still gives a complete, if dull, case.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace Fuzz {

class CFuzzInput {
public:
    CFuzzInput(const std::uint8_t* data, std::size_t size) noexcept : m_next(data), m_end(data + size) {}

    std::size_t Remaining() const noexcept { return static_cast<std::size_t>(m_end - m_next); }

    // The next sizeof(T) bytes, little-endian; missing bytes are zero.
    template <typename T> T Take() noexcept {
        static_assert(std::is_integral_v<T>);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < sizeof(T) && m_next != m_end; ++i)
            value |= std::uint64_t{*m_next++} << (8 * i);
        return static_cast<T>(value);
    }

    bool TakeBool() noexcept { return (Take<std::uint8_t>() & 1u) != 0; }

    // A value in [low, high], from as few bytes as the range needs.
    std::int32_t TakeInRange(std::int32_t low, std::int32_t high) noexcept {
        const auto span = static_cast<std::uint32_t>(static_cast<std::int64_t>(high) - low);
        std::uint32_t raw = 0;
        if (span <= 0xFFu)
            raw = Take<std::uint8_t>();
        else if (span <= 0xFFFFu)
            raw = Take<std::uint16_t>();
        else
            raw = Take<std::uint32_t>();
        const std::uint64_t offset = span == 0xFFFFFFFFu ? raw : raw % (static_cast<std::uint64_t>(span) + 1);
        return static_cast<std::int32_t>(low + static_cast<std::int64_t>(offset));
    }

    // Up to `count` bytes as they stand.
    std::span<const std::uint8_t> TakeBytes(std::size_t count) noexcept {
        const std::size_t taken = std::min(count, Remaining());
        std::span<const std::uint8_t> bytes(m_next, taken);
        m_next += taken;
        return bytes;
    }

    std::span<const std::uint8_t> TakeRest() noexcept { return TakeBytes(Remaining()); }

private:
    const std::uint8_t* m_next;
    const std::uint8_t* m_end;
};

} // namespace Fuzz
