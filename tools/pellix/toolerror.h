// Errors of the pellix tool: each carries the exit code it ends the program with.
#pragma once

#include <stdexcept>
#include <string>

namespace PellixTool {

enum ExitCode { kExitOk = 0, kExitBadInput = 1, kExitUsage = 2 };

class ToolError : public std::runtime_error {
public:
    ToolError(ExitCode code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    ExitCode Code() const noexcept { return m_code; }

private:
    ExitCode m_code;
};

// Bad input: one line that names the file and the problem.
inline ToolError BadInput(const std::string& file, const std::string& problem) {
    return ToolError(kExitBadInput, file + ": " + problem);
}
inline ToolError UsageError(const std::string& problem) {
    return ToolError(kExitUsage, problem);
}

} // namespace PellixTool
