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
    // changed the mappings 20 times instead of 78, and the command took 5-10 % less; one thread alike.
    (void)::mallopt(M_TOP_PAD, 16 << 20);
#endif
}

} // namespace Host
