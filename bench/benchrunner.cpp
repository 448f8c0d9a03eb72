// The interleaved timing loop.
#include "benchrunner.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace Bench {

namespace {

using Clock = std::chrono::steady_clock;

// The clock is read once on either side of the whole loop, so its own cost is shared among the
// decodes.
double SecondsFor(const Contender& contender, std::int64_t decodes) {
    const auto start = Clock::now();
    for (std::int64_t i = 0; i < decodes; ++i) contender.decode();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Enough decodes per sample for the sample time, from the fastest of three single decodes.
std::int64_t DecodesPerSample(const Contender& contender, double sampleSeconds) {
    // The fastest of the three sets the count, because one slow first decode would make the later
    // samples too short. With a sample time of 0.05 s and a best decode of 0.012 s, 4.17 rounds up
    // to 5 decodes.
    double single = SecondsFor(contender, 1);
    for (int i = 0; i < 2; ++i) single = std::min(single, SecondsFor(contender, 1));
    // A decode too quick for the clock to see would mean a division by zero below.
    if (single <= 0) return 1;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(sampleSeconds / single)));
}

// Sorts its own copy, so the caller's samples stay in repetition order; the samples 1, 2, 3 and 10
// give 2.5. It needs at least one value, which the minimum of one repetition in MeasureInterleaved
// guarantees.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

std::vector<Timing> MeasureInterleaved(std::vector<Contender>& contenders, const RunnerOptions& options) {
    std::vector<Timing> timings(contenders.size());
    for (std::size_t c = 0; c < contenders.size(); ++c)
        timings[c].decodesPerSample = DecodesPerSample(contenders[c], options.sampleSeconds);
    for (std::int32_t r = 0; r < std::max(1, options.repetitions); ++r) {
        for (std::size_t c = 0; c < contenders.size(); ++c) {
            const std::int64_t n = timings[c].decodesPerSample;
            timings[c].secondsPerDecode.push_back(SecondsFor(contenders[c], n) / double(n));
        }
    }
    for (Timing& timing : timings) {
        timing.median = Median(timing.secondsPerDecode);
        timing.minimum = *std::min_element(timing.secondsPerDecode.begin(), timing.secondsPerDecode.end());
        timing.maximum = *std::max_element(timing.secondsPerDecode.begin(), timing.secondsPerDecode.end());
    }
    return timings;
}

} // namespace Bench
