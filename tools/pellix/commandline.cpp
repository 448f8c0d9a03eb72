// A small parser of the tool's command line.
#include "commandline.h"

#include <charconv>

#include "toolerror.h"

namespace PellixTool {

namespace {
// Sorts a command's arguments in one pass into option values, flags and positional names, which
// the lookup methods then read. Each command passes the options it knows, and the set here is
// accepted on top of them. Usage faults and help requests are thrown from the constructor, so a
// finished CommandLine holds known options only.
const std::set<std::string> kCommonFlags{"-q", "--quiet", "-v", "-h", "--help"};
} // namespace

CommandLine::CommandLine(const std::vector<std::string>& arguments, const std::set<std::string>& valueOptions,
                         const std::set<std::string>& flags) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // "-" alone is standard input or output; after "--" everything is a file name.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            m_positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = argument;
        std::optional<std::string> value;
        // Only long options split, at the first '=': "--mode=1" becomes "--mode" and "1", while
        // "-o=x" stays whole and ends as an unknown option.
        if (std::size_t equals = argument.find('=');
            equals != std::string::npos && argument.rfind("--", 0) == 0) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        if (valueOptions.count(name) != 0) {
            if (!value) {
                if (i + 1 == arguments.size()) throw UsageError("option " + name + " needs a value");
                // Taken as it stands, even with a leading dash, so "-o -" works. The increment
                // keeps the loop from reading it again as an argument.
                value = arguments[++i];
            }
            // A repeated option keeps its last value.
            m_values[name] = *value;
        } else if ((flags.count(name) != 0 || kCommonFlags.count(name) != 0) && !value) {
            if (name == "-h" || name == "--help") throw HelpRequest{};
            m_flags.insert(name);
        } else {
            throw UsageError("unknown option " + argument);
        }
    }
}

std::optional<std::string> CommandLine::Value(const std::string& name) const {
    auto found = m_values.find(name);
    if (found == m_values.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> CommandLine::Value(const std::string& name, const std::string& alias) const {
    std::optional<std::string> value = Value(name);
    return value ? value : Value(alias);
}

std::int64_t CommandLine::Number(const std::string& name, std::int64_t fallback, std::int64_t low,
                                 std::int64_t high) const {
    std::optional<std::string> text = Value(name);
    // The fallback is not held to the range, so a caller can pass a value outside it to recognise
    // an absent option.
    if (!text) return fallback;
    std::int64_t number = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
    // std::from_chars stops at the first character that does not fit, so comparing the end rejects
    // "12x".
    if (error != std::errc() || end != text->data() + text->size() || number < low || number > high)
        throw UsageError("option " + name + " wants a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + *text + "'");
    return number;
}

} // namespace PellixTool
