// Atomic changes of 32-bit reference counts (Windows interlocked calls, std::atomic elsewhere).
#pragma once

#include <cstdint>

#include "quarto/export.h"

namespace Qto {

// Both return the new value of the count.
QTO_API std::int32_t InterlockedIncrementCount(volatile std::int32_t* count) noexcept;
QTO_API std::int32_t InterlockedDecrementCount(volatile std::int32_t* count) noexcept;

} // namespace Qto
