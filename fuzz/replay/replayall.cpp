// The replay program of the Windows cross build: every fuzz target linked into one program, its entry
// renamed to PellixFuzzEntry_<name>, run over the files of corpus/fuzz_<name>/ in name order, all
// targets in one process (each process start under Wine costs). A failing property aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "replayfiles.h"

#define PELLIX_FUZZ_ENTRY(name)                                                                              \
    extern "C" int PellixFuzzEntry_##name(const std::uint8_t* data, std::size_t size);
#include "fuzzentries.inc"
#undef PELLIX_FUZZ_ENTRY

namespace {

struct CFuzzEntry {
    const char* folder;
    int (*run)(const std::uint8_t* data, std::size_t size);
};

const CFuzzEntry kEntries[] = {
#define PELLIX_FUZZ_ENTRY(name) {"fuzz_" #name, &PellixFuzzEntry_##name},
#include "fuzzentries.inc"
#undef PELLIX_FUZZ_ENTRY
};

std::vector<std::filesystem::path> CorpusFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    PellixReplay::AddCorpusFiles(folder, files);
    PellixReplay::SortByName(files);
    return files;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_replay_all CORPUS_FOLDER\n");
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    std::size_t replayed = 0;
    for (const CFuzzEntry& entry : kEntries) {
        const std::filesystem::path folder = root / entry.folder;
        if (!std::filesystem::is_directory(folder)) continue;
        const std::vector<std::filesystem::path> files = CorpusFiles(folder);
        for (const auto& file : files) {
            // Named before the run: a failing input ends the process without a word of its own name.
            std::fprintf(stderr, "%s\n", file.string().c_str());
            const std::vector<std::uint8_t> bytes = PellixReplay::ReadFile(file);
            const std::uint8_t empty = 0; // the fuzzer never passes null
            entry.run(bytes.empty() ? &empty : bytes.data(), bytes.size());
        }
        std::printf("%s: %zu inputs replayed\n", entry.folder, files.size());
        replayed += files.size();
    }
    if (replayed == 0) {
        std::fprintf(stderr, "no inputs under %s\n", root.string().c_str());
        return 1;
    }
    return 0;
}
