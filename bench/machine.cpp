// Machine description and cycle clock.
#include "machine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <thread>

#include "allocatorcost.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define PELLIX_BENCH_HAS_TSC 1
#if defined(__GNUC__) // and clang
#define PELLIX_BENCH_HAS_ADD_CHAIN 1
#endif
#endif
#if defined(__unix__)
#include <sys/utsname.h>
#endif
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX // the MinGW C++ headers may have set it
#define NOMINMAX
#endif
#include <windows.h>
#endif

#ifndef PELLIX_BENCH_BUILD_TYPE
#define PELLIX_BENCH_BUILD_TYPE "unknown"
#endif
#ifndef PELLIX_BENCH_CXX_FLAGS
#define PELLIX_BENCH_CXX_FLAGS "unknown"
#endif

namespace Bench {

namespace {

// The value after the colon of the first /proc/cpuinfo line that starts with `key`.
std::string CpuInfoField(const std::string& key) {
    // If the file cannot be opened, the first getline fails and the result is empty, the same as
    // for a key that is not found.
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 can match only at the start of the line, which makes this a prefix
        // test.
        if (line.rfind(key, 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Skips the blanks after the colon: "cpu MHz : 2400.000" gives "2400.000", and a line with
        // nothing after the colon gives an empty string.
        const auto start = line.find_first_not_of(' ', colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return {};
}

// Compares whole blank-separated words, so a flag that is merely part of a longer one does not
// count. Without a flags line the answer is false.
bool CpuHasFlag(const std::string& flag) {
    std::istringstream flags(CpuInfoField("flags"));
    for (std::string word; flags >> word;)
        if (word == flag) return true;
    return false;
}

std::string CompilerText() {
#if defined(__clang__)
    // Clang defines __GNUC__ as well, so it has to be tested first.
    return "clang " __clang_version__;
#elif defined(__GNUC__)
    return "g++ " __VERSION__;
#else
    return "unknown";
#endif
}

#if defined(_WIN32)
// Under Wine, ntdll has wine_get_version; on Windows itself it has not.
std::string WindowsText() {
    using VersionFunction = const char* (*)();
    // ntdll is already mapped into every Windows process; GetModuleHandleA adds no reference, so
    // there is nothing to free.
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    const auto wineVersion = ntdll ? reinterpret_cast<VersionFunction>(
                                         reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
                                   : nullptr;
    return std::string("Windows, ") + std::to_string(sizeof(void*) * 8) + "-bit program" +
           (wineVersion ? std::string(", under Wine ") + wineVersion() : std::string());
}
#endif

std::string SystemText() {
#if defined(__unix__)
    utsname name{};
    if (uname(&name) == 0) return std::string(name.sysname) + " " + name.release + " " + name.machine;
#elif defined(_WIN32)
    return WindowsText();
#endif
    return "unknown";
}

#if defined(PELLIX_BENCH_HAS_TSC)
double CalibrateTsc() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const unsigned long long startTicks = __rdtsc();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const unsigned long long endTicks = __rdtsc();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return double(endTicks - startTicks) / seconds;
}
#endif

#if defined(PELLIX_BENCH_HAS_ADD_CHAIN)
// 256 register adds a round, each waiting for the one before it: one core cycle each on every x86
// core of the last two decades (none folds a register add away); the loop's count and branch run
// beside them on other units.
constexpr double kAddsPerRound = 256;

[[gnu::noinline]] std::uint32_t RunAddChain(std::uint32_t rounds) {
    std::uint32_t value = 0;
    const std::uint32_t one = 1;
    for (std::uint32_t r = 0; r < rounds; ++r)
        __asm__ volatile(".rept 256\n\taddl %1, %0\n\t.endr" : "+r"(value) : "r"(one));
    return value;
}

// Adds per second over a run of at least `seconds`.
double AddChainRate(double seconds) {
    using Clock = std::chrono::steady_clock;
    for (std::uint32_t rounds = 1024;; rounds *= 2) {
        const auto start = Clock::now();
        RunAddChain(rounds);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        if (took >= seconds || rounds >= (1u << 30)) return took > 0 ? rounds * kAddsPerRound / took : 0;
    }
}

// A warm-up lets the core leave an idle clock; the fastest of several short runs is the one no other
// work interrupted.
double MeasureCoreClockHz() {
    AddChainRate(0.02);
    double fastest = 0;
    for (int run = 0; run < 5; ++run) fastest = std::max(fastest, AddChainRate(0.005));
    return fastest;
}
#endif

} // namespace

double CurrentClockHz(const MachineInfo& machine) {
#if defined(PELLIX_BENCH_HAS_ADD_CHAIN)
    if (machine.clockKind == "core clock") return MeasureCoreClockHz();
#endif
    return machine.clockHz;
}

MachineInfo DescribeMachine() {
    MachineInfo info;
    info.processor = CpuInfoField("model name");
    if (info.processor.empty()) info.processor = "unknown";
    info.logicalCpus = static_cast<int>(std::thread::hardware_concurrency());
    info.system = SystemText();
    info.compiler = CompilerText();
    info.buildType = PELLIX_BENCH_BUILD_TYPE;
    info.flags = PELLIX_BENCH_CXX_FLAGS;
    info.allocatorPairNs = MeasureAllocatorPairNanoseconds();
    const std::string mhz = CpuInfoField("cpu MHz");
    const std::string cpuinfoText = mhz.empty() ? "" : " (/proc/cpuinfo says " + mhz + " MHz)";
#if defined(PELLIX_BENCH_HAS_TSC)
    if (CpuHasFlag("constant_tsc")) info.tscHz = CalibrateTsc();
#endif
#if defined(PELLIX_BENCH_HAS_ADD_CHAIN)
    info.clockHz = MeasureCoreClockHz();
    if (info.clockHz > 0) {
        info.clockKind = "core clock";
        info.clockSource =
            "a chain of dependent adds, one cycle each, timed against the steady clock" + cpuinfoText;
        return info;
    }
#endif
    if (info.tscHz > 0) {
        info.clockHz = info.tscHz;
        info.clockKind = "time-stamp counter";
        info.clockSource = "invariant TSC, calibrated against the steady clock" + cpuinfoText;
    } else if (!mhz.empty()) {
        info.clockHz = std::stod(mhz) * 1e6;
        info.clockKind = "cpu MHz";
        info.clockSource = "/proc/cpuinfo cpu MHz";
    } else {
        info.clockKind = "none";
        info.clockSource = "unknown";
    }
    return info;
}

} // namespace Bench
