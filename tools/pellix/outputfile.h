// Writing a result file whole or not at all: the bytes go to a temporary file beside the target,
// which is renamed over it only when everything was written. "-" writes to standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace PellixTool {

void WriteOutputFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadInputFile(const std::string& path); // "-" reads standard input

} // namespace PellixTool
