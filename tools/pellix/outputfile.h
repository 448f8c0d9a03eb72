// Result files that appear whole or not at all, the checks of a command's file arguments before any
// work, and reading input files. "-" is standard input or output.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace PellixTool {

// A result being written. A regular file is written to a temporary file beside the target, which
// replaces it (keeping its mode) at Commit; the temporary file goes when the object does without a
// Commit, and when SIGINT or SIGTERM ends the program. Standard output gets the bytes at Commit, so a
// failure writes nothing there; a device or pipe is written in place as the bytes come.
class COutputFile {
public:
    explicit COutputFile(const std::string& path);
    ~COutputFile();
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    void Write(std::span<const std::uint8_t> bytes);
    // The bytes the whole result takes, when known before the first Write: standard output's are
    // held in memory of that size from the start instead of memory that grows by copies, and a new
    // file's blocks are allocated at once.
    void Expect(std::uint64_t bytes);
    void Commit();
    const std::string& Path() const { return m_path; }

private:
    void Fail(const std::string& what, int error);

    std::string m_path;
    std::string m_target;    // the file that Commit replaces (a link's target)
    std::string m_temporary; // empty when writing in place or to standard output
    int m_descriptor = -1;
    int m_slot = -1; // the temporary's entry among the files the signal handler removes
    bool m_toStandardOutput = false;
    std::vector<std::uint8_t> m_held; // standard output's bytes until Commit
};

void WriteOutputFile(const std::string& path, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> ReadInputFile(const std::string& path);

// Usage errors before any work: "-" more than once among the inputs or among the outputs, an output
// that is one of the inputs or another output (the same file by device and inode, whatever its name).
// Bad input (when `writable`): an output that is a directory or an existing file that may not be
// written; a batch leaves that to each file's output.
void CheckFileArguments(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                        bool writable = true);

// Removes the temporary files of unfinished outputs on SIGINT and SIGTERM, then ends the program by
// the same signal (the shell reports 128 + the signal's number).
void InstallSignalCleanup();

} // namespace PellixTool
