// The C heap of a program that decodes strips on several threads.
#pragma once

namespace Host {

// Has the C heap grow in large steps and keep blocks up to a few MiB for reuse. Each worker thread gets a
// heap arena of its own, which the C library grows a few pages at a time; every step changes the process's
// mappings under the lock that the page faults of all the other threads take too, so that on 15 threads the
// workers of a small decode spent much of their time waiting for each other. Memory reserved but not touched
// costs nothing. Call once, before the threads start; does nothing where the C library has no such knob.
void PrepareHeapForThreads() noexcept;

} // namespace Host
