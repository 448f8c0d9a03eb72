// Appends reliability records to the file that PELLIX_RELIABILITY_RECORDS names.
#include "reliabilityrecords.h"

#include <cstdlib>
#include <fstream>

namespace PellixTest {

namespace {

// Tabs and line breaks would split a record; they never belong in a field.
std::string Clean(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

} // namespace

void RecordReliability(const std::string& section, const std::string& name, const RecordFields& fields) {
    const char* path = std::getenv("PELLIX_RELIABILITY_RECORDS");
    if (path == nullptr || *path == 0) return;
    std::ofstream out(path, std::ios::app);
    out << Clean(section) << '\t' << Clean(name);
    for (const auto& [key, value] : fields) out << '\t' << Clean(key) << '=' << Clean(value);
    out << '\n';
}

} // namespace PellixTest
