// Writing a result file whole or not at all, and reading input files.
#include "outputfile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "toolerror.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace PellixTool {

namespace {

void SetBinary(std::FILE* stream) {
#if defined(_WIN32)
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}

// The system's reason for the last failure, as " (reason)", or nothing when it gave none.
std::string Reason(int error) {
    if (error == 0) return {};
    return std::string(" (") + std::strerror(error) + ")";
}

// A name beside `target` that no other run of the tool picks at the same moment.
std::filesystem::path TemporaryBeside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temporary = target;
    temporary +=
        ".pellix-" + std::to_string(std::random_device{}()) + "-" + std::to_string(++counter) + ".tmp";
    return temporary;
}

// Reads to the end, so pipes and devices work as well as files.
std::vector<std::uint8_t> ReadAll(std::FILE* stream, const std::string& name) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    if (std::ferror(stream)) throw BadInput(name, "cannot read the file" + Reason(errno));
    return bytes;
}

// Closes the file however the reading ends.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

void WriteInPlace(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) throw BadInput(path, "cannot open the file for writing" + Reason(errno));
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
        std::fflush(file.get()) != 0)
        throw BadInput(path, "cannot write the file" + Reason(errno));
}

} // namespace

void WriteOutputFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    if (path == "-") {
        SetBinary(stdout);
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
            throw BadInput("-", "cannot write to standard output");
        return;
    }
    std::filesystem::path target(path);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(target, error);
    if (std::filesystem::is_directory(status)) throw BadInput(path, "is a directory");
    // A device or pipe (/dev/null, a FIFO) is written in place: renaming over it would replace it.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        WriteInPlace(path, bytes);
        return;
    }
    // Through a link, the file it names is replaced, not the link.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, error))) {
        std::filesystem::path named = std::filesystem::canonical(target, error);
        if (!error) target = named; // a dangling link is replaced itself
    }
    const std::filesystem::path temporary = TemporaryBeside(target);
    {
        errno = 0;
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            const int reason = errno;
            std::filesystem::remove(temporary, error);
            throw BadInput(path, "cannot write the file" + Reason(reason));
        }
    }
    std::filesystem::rename(temporary, target, error);
    if (error) {
        const std::string reason = error.message();
        std::filesystem::remove(temporary, error);
        throw BadInput(path, "cannot replace the file (" + reason + ")");
    }
}

std::vector<std::uint8_t> ReadInputFile(const std::string& path) {
    if (path == "-") {
        SetBinary(stdin);
        return ReadAll(stdin, "-");
    }
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) throw BadInput(path, "is a directory");
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw BadInput(path, "cannot open the file" + Reason(errno));
    return ReadAll(file.get(), path);
}

} // namespace PellixTool
