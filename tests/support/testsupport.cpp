// Helpers shared by the tests.
#include "testsupport.h"

#include <fstream>
#include <iterator>

namespace PellixTest {

// The switch has no default label, so a compiler that checks switches over enums can point out an
// enumerator added later. The last return serves only a value outside the enumerators.
std::string ToString(Raised raised) {
    switch (raised) {
    case Raised::Nothing:
        return "nothing";
    case Raised::InternalError:
        return "internal error";
    case Raised::MemoryException:
        return "memory exception";
    case Raised::CheckFailure:
        return "check failure";
    case Raised::OtherException:
        return "other exception";
    }
    return "?";
}

std::vector<std::uint8_t> ByteSequence(std::int32_t first, std::int32_t count) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// A directory named by the environment variable wins and is taken as it is; an unset, empty or
// unusable value falls through to the compiled-in path, which counts only if it holds a "vectors"
// folder.
std::optional<std::filesystem::path> SharedDir() {
    if (const char* dir = std::getenv("PELLIX_SHARED_DIR"); dir != nullptr && *dir != 0) {
        if (std::filesystem::is_directory(dir)) return std::filesystem::path(dir);
    }
    std::filesystem::path dir(PELLIX_SHARED_DIR);
    if (std::filesystem::is_directory(dir / "vectors")) return dir;
    return std::nullopt;
}

std::filesystem::path ProjectDataDir() {
    return std::filesystem::path(PELLIX_SOURCE_DIR) / "tests" / "data";
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace PellixTest
