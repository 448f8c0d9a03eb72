// The benchmark suite as one call, for the `pellix bench` command and the pellix_bench_table program:
// on each image, this decoder through the loaded module in mode 0 and mode 1, directly through the
// core, the serial floor and, on request, the peer codecs, timed in interleaved repetitions, reported
// as a table per image (and as JSON on request).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Bench {

struct BenchOptions {
    std::vector<std::filesystem::path> images; // 8-bit PGM files
    std::optional<std::int32_t> mode;          // only this mode; both when empty
    bool peers = false;
    std::int32_t repetitions = 9;
    double sampleSeconds = 0.05;      // each timed sample lasts at least this long
    bool core = true;                 // the direct core decode
    bool floor = true;                // the serial floor
    std::filesystem::path modulePath; // empty: the module beside the program
    std::filesystem::path jsonPath;   // empty: no JSON
    // Instead of timing: run this contender's decode (an id such as "core-m1") profileDecodes times
    // inside RunDecodesForProfile, the function a profiler is told to collect in.
    std::string profileId;
    std::int32_t profileDecodes = 10;
};

// The arguments after the command word:
//   IN.pgm... [--mode 0|1] [--peers] [--repetitions N] [--sample-ms N] [--no-core] [--no-floor]
//   [--module PATH] [--json PATH] [--profile ID [--profile-decodes N]]
// False, with the reason in `error`, for arguments it does not understand.
bool ParseBenchArguments(const std::vector<std::string>& arguments, BenchOptions& options,
                         std::string& error);
const char* BenchUsage();

// Runs the suite, printing the tables to `out` and problems to `err`. Returns 0 when every decoder
// gave back the expected image on every image, 1 otherwise. Throws nothing.
int RunBench(const BenchOptions& options, std::ostream& out, std::ostream& err);

struct Contender;
// Runs `decodes` decodes of `contender` and nothing else; never inlined, so that it stands as its
// own function in a profile (valgrind --toggle-collect='Bench::RunDecodesForProfile*').
void RunDecodesForProfile(const Contender& contender, std::int32_t decodes);

} // namespace Bench
