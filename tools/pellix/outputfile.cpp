// Writing a result file whole or not at all, and reading input files.
#include "outputfile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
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
} // namespace

void WriteOutputFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    if (path == "-") {
        SetBinary(stdout);
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
            throw BadInput("-", "cannot write to standard output");
        return;
    }
    std::filesystem::path target(path);
    std::filesystem::path temporary = target;
    temporary += ".tmp" + std::to_string(std::random_device{}() % 1000000);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            throw BadInput(path, "cannot write the file");
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        throw BadInput(path, "cannot replace the file");
    }
}

std::vector<std::uint8_t> ReadInputFile(const std::string& path) {
    if (path == "-") {
        SetBinary(stdin);
        std::vector<std::uint8_t> bytes;
        std::uint8_t buffer[65536];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + got);
        return bytes;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BadInput(path, "cannot open the file");
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw BadInput(path, "cannot read the file");
    return bytes;
}

} // namespace PellixTool
