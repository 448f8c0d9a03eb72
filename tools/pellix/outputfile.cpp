// Result files written whole or not at all, the checks of file arguments, and reading input files.
#include "outputfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>

#include "toolerror.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace PellixTool {

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr int kBinary = O_BINARY;
constexpr unsigned kAnyWrite = S_IWUSR; // the system knows no group or other permissions
#else
constexpr int kBinary = 0;
constexpr unsigned kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;
#endif

void SetBinary(std::FILE* stream) {
#if defined(_WIN32)
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}

// The system's reason for a failure, as " (reason)", or nothing when it gave none.
std::string Reason(int error) {
    if (error == 0) return {};
    return std::string(" (") + std::strerror(error) + ")";
}

// The temporary files the signal handler removes: fixed slots, so that the handler neither allocates
// nor sees a half-written name (a slot's flag is set only once its name is complete). Threads take
// and give back slots under a lock; the handler only reads them.
constexpr int kSlots = 256;
constexpr std::size_t kSlotName = 4096;
char g_slotNames[kSlots][kSlotName];
volatile std::sig_atomic_t g_slotUsed[kSlots];
std::mutex g_slotLock;

int TakeSlot(const std::string& name) {
    if (name.size() >= kSlotName) return -1;
    std::lock_guard guard(g_slotLock);
    for (int slot = 0; slot < kSlots; ++slot) {
        if (g_slotUsed[slot] != 0) continue;
        std::memcpy(g_slotNames[slot], name.c_str(), name.size() + 1);
        g_slotUsed[slot] = 1;
        return slot;
    }
    return -1;
}

void FreeSlot(int slot) {
    std::lock_guard guard(g_slotLock);
    if (slot >= 0) g_slotUsed[slot] = 0;
}

extern "C" void RemoveTemporariesAndDie(int signal) {
    for (int slot = 0; slot < kSlots; ++slot)
        if (g_slotUsed[slot] != 0) ::unlink(g_slotNames[slot]);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// A name beside `target` that no other run of the tool picks at the same moment.
std::string TemporaryBeside(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    return target + ".pellix-" + std::to_string(std::random_device{}()) + "-" + std::to_string(++counter) +
           ".tmp";
}

// Reads to the end, so pipes and devices work as well as files; a regular file is read at once into
// memory of its size, so that the bytes take no more memory than the file and are copied only once.
std::vector<std::uint8_t> ReadAll(std::FILE* stream, const std::string& name) {
    std::vector<std::uint8_t> bytes;
    struct stat status {};
    if (::fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        const auto size = static_cast<std::size_t>(status.st_size);
        bytes.resize(size);
        bytes.resize(std::fread(bytes.data(), 1, size, stream));
        if (std::ferror(stream)) throw BadInput(name, "cannot read the file" + Reason(errno));
        if (bytes.size() < size) return bytes; // it shrank meanwhile: what is there
    }
    std::uint8_t buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    if (std::ferror(stream)) throw BadInput(name, "cannot read the file" + Reason(errno));
    return bytes;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool WriteAll(int descriptor, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const auto chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
        const auto written = ::write(descriptor, bytes.data(), chunk);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// Whether an existing file may be replaced: the system must allow writing it, and a file without any
// write permission is kept even for a user the system lets write everything (as rm asks first).
bool MayReplace(const std::string& path, const struct stat& status) {
    if ((status.st_mode & kAnyWrite) == 0) return false;
    return ::access(path.c_str(), W_OK) == 0;
}

// Through a link the file it names is replaced, not the link; a dangling link is replaced itself.
std::string ReplacedFile(const std::string& path) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
    const fs::path named = fs::canonical(path, error);
    return error ? path : named.string();
}

// The checks of one output that need the file system: not a folder, and replaceable if it exists.
void CheckWritable(const std::string& path) {
    if (path == "-") return;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return; // a new file: its folder decides when it is made
    if (S_ISDIR(status.st_mode)) throw BadInput(path, "is a directory");
    if (S_ISREG(status.st_mode) && !MayReplace(path, status))
        throw BadInput(path, "cannot replace the file" + Reason(EACCES));
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error);
    // A file yet to be made is the same as another only under the same name.
    const fs::path first = fs::weakly_canonical(fs::absolute(a, error), error);
    const fs::path second = fs::weakly_canonical(fs::absolute(b, error), error);
    return first == second;
}

void CheckOneStandardStream(const std::vector<std::string>& paths, const char* stream) {
    int dashes = 0;
    for (const std::string& path : paths) dashes += path == "-" ? 1 : 0;
    if (dashes > 1) throw UsageError(std::string("-: stands for standard ") + stream + " only once");
}

} // namespace

COutputFile::COutputFile(const std::string& path) : m_path(path) {
    if (path == "-") {
        m_toStandardOutput = true;
        return;
    }
    CheckWritable(path);
    struct stat status {};
    const bool exists = ::stat(path.c_str(), &status) == 0;
    // A device or pipe (/dev/null, a FIFO) is written in place: renaming over it would replace it.
    if (exists && !S_ISREG(status.st_mode)) {
        errno = 0;
        m_descriptor = ::open(path.c_str(), O_WRONLY | O_TRUNC | kBinary);
        if (m_descriptor < 0) Fail("cannot open the file for writing", errno);
        return;
    }
    m_target = ReplacedFile(path);
    m_temporary = TemporaryBeside(m_target);
    m_slot = TakeSlot(m_temporary);
    errno = 0;
    m_descriptor = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | kBinary, 0666);
    if (m_descriptor < 0) {
        const int reason = errno;
        FreeSlot(m_slot);
        m_temporary.clear();
        Fail("cannot write the file", reason);
    }
#if !defined(_WIN32)
    // A replaced file keeps its permissions.
    if (exists) (void)::fchmod(m_descriptor, status.st_mode & 07777);
#endif
}

COutputFile::~COutputFile() {
    if (m_descriptor >= 0) ::close(m_descriptor);
    if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
    FreeSlot(m_slot);
}

void COutputFile::Fail(const std::string& what, int error) {
    throw BadInput(m_path, what + Reason(error));
}

void COutputFile::Write(std::span<const std::uint8_t> bytes) {
    if (m_toStandardOutput) {
        m_held.insert(m_held.end(), bytes.begin(), bytes.end());
        return;
    }
    errno = 0;
    if (!WriteAll(m_descriptor, bytes)) Fail("cannot write the file", errno);
}

void COutputFile::Expect(std::uint64_t bytes) {
    if (m_toStandardOutput && bytes <= m_held.max_size()) m_held.reserve(static_cast<std::size_t>(bytes));
#if defined(__linux__)
    // The new file's blocks at once, so that each page written does not reserve its own (on ext4 a
    // tenth of writing doc-text's PGM file). A hint: a file system without it is written as before,
    // and the blocks of a result that fails go with its temporary file.
    if (!m_temporary.empty() && bytes <= std::uint64_t(INT64_MAX))
        (void)::fallocate(m_descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
#endif
}

void COutputFile::Commit() {
    if (m_toStandardOutput) {
        SetBinary(stdout);
        errno = 0;
        if (std::fwrite(m_held.data(), 1, m_held.size(), stdout) != m_held.size() || std::fflush(stdout) != 0)
            throw BadInput("-", "cannot write to standard output" + Reason(errno));
        return;
    }
    const int descriptor = m_descriptor;
    m_descriptor = -1;
    errno = 0;
    if (::close(descriptor) != 0) Fail("cannot write the file", errno);
    if (m_temporary.empty()) return;
    std::error_code error;
    fs::rename(m_temporary, m_target, error);
    if (error) throw BadInput(m_path, "cannot replace the file (" + error.message() + ")");
    m_temporary.clear();
    FreeSlot(m_slot);
    m_slot = -1;
}

void WriteOutputFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    COutputFile file(path);
    file.Write(bytes);
    file.Commit();
}

std::vector<std::uint8_t> ReadInputFile(const std::string& path) {
    if (path == "-") {
        SetBinary(stdin);
        return ReadAll(stdin, "-");
    }
    std::error_code error;
    if (fs::is_directory(path, error)) throw BadInput(path, "is a directory");
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw BadInput(path, "cannot open the file" + Reason(errno));
    return ReadAll(file.get(), path);
}

void CheckFileArguments(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                        bool writable) {
    CheckOneStandardStream(inputs, "input");
    CheckOneStandardStream(outputs, "output");
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i] == "-") continue;
        for (const std::string& input : inputs)
            if (input != "-" && SameFile(outputs[i], input))
                throw UsageError(outputs[i] + ": is an input file as well; writing it would destroy it");
        for (std::size_t j = 0; j < i; ++j)
            if (outputs[j] != "-" && SameFile(outputs[i], outputs[j]))
                throw UsageError(outputs[i] + ": names the same file as the output " + outputs[j]);
    }
    if (writable)
        for (const std::string& output : outputs) CheckWritable(output);
}

void InstallSignalCleanup() {
    std::signal(SIGINT, RemoveTemporariesAndDie);
    std::signal(SIGTERM, RemoveTemporariesAndDie);
}

} // namespace PellixTool
