// What the numbers were measured on: processor, clock, compiler and flags, and the cycle clock that
// turns times into cycles per pixel.
#pragma once

#include <string>

namespace Bench {

struct MachineInfo {
    std::string processor; // model name from /proc/cpuinfo, or "unknown"
    int logicalCpus = 0;
    std::string system;         // kernel name and release
    std::string compiler;       // compiler and version this program was built with
    std::string buildType;      // CMake build type
    std::string flags;          // the C++ flags of that build type
    double clockHz = 0;         // cycles per second for cycles per pixel; 0: unknown
    std::string clockSource;    // how clockHz was found
    double allocatorPairNs = 0; // a framework block's doAlloc and doFree (allocatorcost.h)
};

// Calibrates the time-stamp counter against the steady clock where there is one (x86 with an
// invariant counter), else takes the "cpu MHz" of /proc/cpuinfo; times the framework allocator.
// Takes about 0.1 s.
MachineInfo DescribeMachine();

} // namespace Bench
