// Running one worker function on several threads at once: the caller's thread is one of them, and
// when the system gives fewer threads than asked the ones there share the work.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace Pellix {

// Runs `worker` on `count` threads (at least the caller's) and returns when all have returned.
template <class Worker> void RunOnThreads(std::size_t count, Worker& worker) {
    std::vector<std::thread> helpers;
    try {
        for (std::size_t i = 1; i < count; ++i) helpers.emplace_back([&worker] { worker(); });
    } catch (const std::system_error&) {
        // No more threads: the ones started and this one share the work.
    }
    worker();
    for (std::thread& helper : helpers) helper.join();
}

} // namespace Pellix
