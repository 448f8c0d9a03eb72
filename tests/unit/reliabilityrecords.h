// Machine-readable results of the decoder's reliability tests: when PELLIX_RELIABILITY_RECORDS names a
// file, each finished case appends one tab-separated line to it (section, case, then key=value fields),
// from which scripts/reliability_report.py builds the reliability document.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace PellixTest {

using RecordFields = std::vector<std::pair<std::string, std::string>>;

// Appends one record; does nothing when the variable is unset or empty.
void RecordReliability(const std::string& section, const std::string& name, const RecordFields& fields);

} // namespace PellixTest
