// Reference counts change only through the platform's interlocked operations.
#include "quarto/interlocked.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <atomic>
#endif

namespace Qto {

#if defined(_WIN32)
// Changes a 32-bit count atomically and answers the value after the change, through the Windows
// calls or std::atomic_ref. IObject::Release relies on that answer: only the caller that gets 0
// deletes the object.
static_assert(sizeof(LONG) == sizeof(std::int32_t));

std::int32_t InterlockedIncrementCount(volatile std::int32_t* count) noexcept {
    return InterlockedIncrement(reinterpret_cast<volatile LONG*>(count));
}
std::int32_t InterlockedDecrementCount(volatile std::int32_t* count) noexcept {
    return InterlockedDecrement(reinterpret_cast<volatile LONG*>(count));
}
#else
std::int32_t InterlockedIncrementCount(volatile std::int32_t* count) noexcept {
    std::atomic_ref<std::int32_t> value(*const_cast<std::int32_t*>(count));
    // fetch_add answers the old value, hence the + 1.
    return value.fetch_add(1, std::memory_order_acq_rel) + 1;
}
std::int32_t InterlockedDecrementCount(volatile std::int32_t* count) noexcept {
    std::atomic_ref<std::int32_t> value(*const_cast<std::int32_t*>(count));
    // With a count of 1, fetch_sub answers 1 and the result is 0. Acquire-release order makes the
    // other threads' earlier writes visible to the one that deletes.
    return value.fetch_sub(1, std::memory_order_acq_rel) - 1;
}
#endif

} // namespace Qto
