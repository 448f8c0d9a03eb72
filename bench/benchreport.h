// The results of a run: printed as a table per image for people, and written as JSON for the report
// generator (scripts/perf_report.py).
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "benchrunner.h"
#include "benchsubject.h"
#include "machine.h"

namespace Bench {

struct ImageResults {
    std::string name;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t peerMode = 1;
    // The cycle clock measured right before and right after this image's timing (the core's clock
    // moves with the machine's load); cycles per pixel use their mean. 0: unknown.
    double clockBeforeHz = 0;
    double clockAfterHz = 0;
    double tscHz = 0;                  // the time-stamp counter's, for the figures in its cycles; 0: none
    std::vector<Contender> contenders; // decode functions no longer needed: only the descriptions
    std::vector<Timing> timings;
};

struct RunSettings {
    std::int32_t repetitions = 0;
    double sampleSeconds = 0;
    bool peers = false;
    std::vector<std::string> missingPeers;
};

// Per pixel, per second and per cycle figures of one contender.
double MegapixelsPerSecond(const ImageResults& image, const Timing& timing);
double NanosecondsPerPixel(const ImageResults& image, const Timing& timing);
double ClockHz(const ImageResults& image);
// In cycles of the image's clock; negative when the clock is unknown.
double CyclesPerPixel(const ImageResults& image, const Timing& timing);

void PrintImageTable(std::ostream& out, const ImageResults& image, const MachineInfo& machine);
void PrintMachine(std::ostream& out, const MachineInfo& machine, const RunSettings& settings);
// Throws std::runtime_error when the file cannot be written.
void WriteJson(const std::filesystem::path& path, const MachineInfo& machine, const RunSettings& settings,
               const std::vector<ImageResults>& images);

} // namespace Bench
