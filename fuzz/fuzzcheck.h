// What a fuzz target does when a property fails: names it on stderr and aborts, so that the fuzzer
// (and the corpus replay) stop on that input. Also the check that an input leaves no framework
// block behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "quarto/memory.h"

namespace Fuzz {

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

inline void Check(bool condition, const char* what) {
    if (!condition) [[unlikely]]
        Fail(what);
}

// Checks on leaving a scope that the framework holds as many live blocks as on entering it.
class CLiveBlockGuard {
public:
    CLiveBlockGuard() noexcept : m_before(Qto::GetLiveBlockCount()) {}
    CLiveBlockGuard(const CLiveBlockGuard&) = delete;
    CLiveBlockGuard& operator=(const CLiveBlockGuard&) = delete;
    ~CLiveBlockGuard() { Check(Qto::GetLiveBlockCount() == m_before, "framework blocks leaked"); }

private:
    std::int64_t m_before;
};

} // namespace Fuzz
