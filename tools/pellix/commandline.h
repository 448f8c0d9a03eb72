// A small parser of the tool's command line: options with values, flags and positional arguments.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace PellixTool {

// Thrown by the parser when -h or --help stands among a command's options.
struct HelpRequest {};

class CommandLine {
public:
    // `valueOptions` take a value (`--name V`, `--name=V`, `-o V`); `flags` take none. The common flags
    // -q, --quiet, -v, -h and --help are always known; "--" ends the options. Unknown options are usage
    // errors.
    CommandLine(const std::vector<std::string>& arguments, const std::set<std::string>& valueOptions,
                const std::set<std::string>& flags);

    bool Has(const std::string& name) const { return m_values.count(name) != 0 || m_flags.count(name) != 0; }
    std::optional<std::string> Value(const std::string& name) const;
    // The first of several spellings that is present, e.g. "-o" or "--output".
    std::optional<std::string> Value(const std::string& name, const std::string& alias) const;
    // A whole number within [low, high], or `fallback` when the option is absent.
    std::int64_t Number(const std::string& name, std::int64_t fallback, std::int64_t low,
                        std::int64_t high) const;
    const std::vector<std::string>& Positional() const { return m_positional; }

private:
    std::map<std::string, std::string> m_values;
    std::set<std::string> m_flags;
    std::vector<std::string> m_positional;
};

} // namespace PellixTool
