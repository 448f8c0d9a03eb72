// Framework memory seen during a decode: blocks and bytes live at the peak, and the doAlloc calls of
// construction and of decoding. On Linux the bench programs interpose the framework's allocator to
// count bytes as well; elsewhere only the framework's own block counters are read.
#pragma once

#include <cstdint>

namespace Bench {

struct DecodeFootprint {
    std::int64_t peakBlocks = 0;              // framework blocks live at the peak, beyond those before
    std::int64_t peakBytes = -1;              // their bytes (allocator's usable size); -1: not measured
    std::int64_t constructionAllocations = 0; // doAlloc calls while the decoder was made
    std::int64_t decodingAllocations = 0;     // doAlloc calls from the first input to the last row
    std::int64_t bandAttemptAllocations = -1; // of those, calls inside band attempts (core path only)
    std::int32_t bands = 0;
};

// True when the interposed allocator is in this program, so that bytes and exact peaks are known.
bool MetersBytes() noexcept;

// Starts a measurement: the peak is set to what is live now, which becomes the baseline. Outside a
// measurement the interposed allocator only forwards, so that timed decodes do not pay for counting.
void StartPeakMeasurement() noexcept;
void StopPeakMeasurement() noexcept;
// Blocks and bytes above the baseline at the peak of the last measurement; without the interposed
// allocator the blocks are sampled by NotePeak() calls and the bytes are -1.
std::int64_t PeakBlocksSinceStart() noexcept;
std::int64_t PeakBytesSinceStart() noexcept;
// Samples the framework's live-block count (needed only without the interposed allocator).
void NotePeak() noexcept;

} // namespace Bench
