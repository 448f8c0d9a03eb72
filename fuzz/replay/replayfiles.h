// The files a replay driver runs a target over, and reading one: shared by the native replay driver
// and the cross build's one replay program.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace PellixReplay {

// Every regular file below `folder`, appended to `files`.
inline void AddCorpusFiles(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(entry.path());
}

// In name order, so that a replay is the same run after run.
inline void SortByName(std::vector<std::filesystem::path>& files) {
    std::sort(files.begin(), files.end());
}

inline std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(stream),
                                     std::istreambuf_iterator<char>());
}

} // namespace PellixReplay
