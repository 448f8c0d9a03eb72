// The C heap of a program that decodes strips on several threads.
#include "processheap.h"

#include <cstdlib> // defines __GLIBC__ where it is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Host {

void PrepareHeapForThreads() noexcept {
#if defined(__GLIBC__)
    // Each new arena then starts with 16 MiB usable: decoding doc-text in 13 strips on 15 threads
    // changed the mappings 20 times instead of 78, and the command took 5-10 % less.
    (void)::mallopt(M_TOP_PAD, 16 << 20);
    // Setting the pad stops the library from raising its mmap threshold after large blocks are freed,
    // which kept a decoder's large blocks in the heap for the next strip's: a fixed 4 MiB does that
    // again (and keeps the input files' buffers there too). One thread: 1117 page faults, now 849.
    (void)::mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
}

} // namespace Host
