// Many files in one command: the jobs spread over the threads, one progress line for the whole batch
// on a terminal, a line for each file that fails, and a summary at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands.h"

namespace PellixTool {

// One file's work on `threads` threads; returns the bytes it read. Its problems are thrown as for a
// single file.
struct BatchJob {
    std::string input;
    std::function<std::uint64_t(std::int32_t threads)> run;
};

// Runs every job, several at once when there are threads enough for them; a failed job is said in
// one line and does not stop the others. "decoded 9 of 10 files ..." ends it. Exit 1 when any failed.
int RunBatch(const std::vector<BatchJob>& jobs, std::int32_t threads, const std::string& done,
             const Messages& messages);

// DIR/NAME.EXTENSION for an input NAME.anything.
std::string OutputInFolder(const std::string& folder, const std::string& input, const std::string& extension);
// The batch's output folder, made if it is missing (bad input if it cannot be).
void MakeFolder(const std::string& folder);
// NAME.EXTENSION beside an input NAME.anything.
std::string Beside(const std::string& input, const std::string& extension);

} // namespace PellixTool
