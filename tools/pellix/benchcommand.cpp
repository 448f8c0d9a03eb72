// pellix bench: the benchmark program beside the tool runs in its place, so that the tool itself
// loads none of the peer codecs the suite times.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "commands.h"
#include "moduleloader.h"
#include "toolerror.h"

namespace PellixTool {

namespace {

#if defined(_WIN32)
constexpr const char* kBenchProgram = "pellix_bench_table.exe";

// The Windows C runtime joins the arguments into one command line: each is quoted, its quotes and
// the backslashes before them escaped.
std::wstring Quoted(const std::string& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += wchar_t(static_cast<unsigned char>(c));
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::wstring> quoted{Quoted(program.string())};
    for (const std::string& argument : arguments) quoted.push_back(Quoted(argument));
    std::vector<const wchar_t*> argv;
    for (const std::wstring& text : quoted) argv.push_back(text.c_str());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const intptr_t status = _wspawnv(_P_WAIT, program.wstring().c_str(), argv.data());
    if (status == -1) throw ToolError(kExitBadInput, "cannot run " + program.string());
    return static_cast<int>(status);
}
#else
constexpr const char* kBenchProgram = "pellix_bench_table";

// Replaces this process, so the benchmark's exit code is the tool's.
int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    execv(program.c_str(), argv.data());
    throw ToolError(kExitBadInput, "cannot run " + program.string());
}
#endif

} // namespace

int RunBench(const std::vector<std::string>& arguments) {
    // bench writes its tables to standard output and takes no message options; an unknown short option
    // is refused before any image is read.
    for (const std::string& argument : arguments)
        if (argument.size() >= 2 && argument[0] == '-' && argument[1] != '-')
            throw UsageError("bench takes no option " + argument);
    const std::filesystem::path program = Host::CModuleLoader::ProgramFolder() / kBenchProgram;
    if (!std::filesystem::exists(program))
        throw UsageError("bench is not part of this build (" + std::string(kBenchProgram) +
                         " is not beside pellix)");
    return RunProgram(program, arguments);
}

} // namespace PellixTool
