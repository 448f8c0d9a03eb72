// The cost of one framework block: a doAlloc and its doFree, timed in the pattern of a code rebuild
// (a few hundred small blocks made, then all given back). It differs much between systems' allocators,
// and the decoder makes thousands of blocks per decode, so it explains part of a difference between
// builds.
#pragma once

namespace Bench {

// Nanoseconds per doAlloc and doFree pair, the best of several rounds; takes a few milliseconds.
double MeasureAllocatorPairNanoseconds();

} // namespace Bench
