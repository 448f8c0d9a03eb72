// Stand-in for libFuzzer's driver in the normal build: runs the target once over every file of the
// folders (or the files) named on the command line, in name order, so the committed corpora are
// replayed as a test. A failing property aborts, like under the fuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "replayfiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

std::vector<std::filesystem::path> InputFiles(int argc, char** argv) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (!std::filesystem::is_directory(path)) {
            files.push_back(path);
            continue;
        }
        PellixReplay::AddCorpusFiles(path, files);
    }
    PellixReplay::SortByName(files);
    return files;
}

} // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    const std::vector<std::filesystem::path> files = InputFiles(argc, argv);
    if (files.empty()) {
        std::fprintf(stderr, "no input files\n");
        return 1;
    }
    for (const auto& file : files) {
        // Named before the run: a failing input ends the process without a word of its own name.
        std::fprintf(stderr, "%s\n", file.c_str());
        const std::vector<std::uint8_t> bytes = PellixReplay::ReadFile(file);
        // An empty vector's data() may be null; the fuzzer never passes null.
        const std::uint8_t empty = 0;
        LLVMFuzzerTestOneInput(bytes.empty() ? &empty : bytes.data(), bytes.size());
    }
    std::printf("%zu inputs replayed\n", files.size());
    return 0;
}
