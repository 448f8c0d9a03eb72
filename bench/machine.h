// What the numbers were measured on: processor, clock, compiler and flags, and the cycle clock that
// turns times into cycles per pixel.
#pragma once

#include <string>

namespace Bench {

struct MachineInfo {
    std::string processor; // model name from /proc/cpuinfo, or "unknown"
    int logicalCpus = 0;
    std::string system;    // kernel name and release
    std::string compiler;  // compiler and version this program was built with
    std::string buildType; // CMake build type
    std::string flags;     // the C++ flags of that build type
    // The clock that cycles per pixel count: the core's own where this build can measure it (a chain
    // of dependent adds), else the time-stamp counter, else the "cpu MHz" of /proc/cpuinfo.
    double clockHz = 0;         // cycles per second; 0: unknown
    std::string clockKind;      // "core clock", "time-stamp counter", "cpu MHz" or "none": for tables
    std::string clockSource;    // how clockHz was found
    double tscHz = 0;           // the time-stamp counter, beside the core clock; 0: none
    double allocatorPairNs = 0; // a framework block's doAlloc and doFree (allocatorcost.h)
};

// Measures the core clock (x86 builds of GCC or clang) and calibrates the time-stamp counter against
// the steady clock where there is one (x86 with an invariant counter), else takes the "cpu MHz" of
// /proc/cpuinfo; times the framework allocator. Takes about 0.2 s.
MachineInfo DescribeMachine();

// The machine's clock for cycles per pixel as it is now: the core clock measured again (about 0.05 s),
// for the core's clock moves with the load of the machine; the other clocks as DescribeMachine found
// them.
double CurrentClockHz(const MachineInfo& machine);

} // namespace Bench
