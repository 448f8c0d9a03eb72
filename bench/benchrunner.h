// Timing the contenders of a subject: repetitions interleaved across the contenders, so that a slow
// spell of the machine touches all of them alike; each sample runs one contender's decode a fixed
// number of times, chosen beforehand so that a sample lasts at least the sample time.
#pragma once

#include <cstdint>
#include <vector>

#include "benchsubject.h"

namespace Bench {

struct Timing {
    std::int64_t decodesPerSample = 0;
    std::vector<double> secondsPerDecode; // one per repetition, in order
    double median = 0;
    double minimum = 0;
    double maximum = 0;
};

struct RunnerOptions {
    std::int32_t repetitions = 9;
    double sampleSeconds = 0.05;
};

// One Timing per contender, in the contenders' order.
std::vector<Timing> MeasureInterleaved(std::vector<Contender>& contenders, const RunnerOptions& options);

} // namespace Bench
