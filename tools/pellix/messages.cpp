// The tool's messages on stderr, and the number formats they share.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "commandline.h"
#include "commands.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace PellixTool {

namespace {
bool StderrIsTerminal() {
#if defined(_WIN32)
    static const bool terminal = _isatty(_fileno(stderr)) != 0;
#else
    static const bool terminal = isatty(fileno(stderr)) != 0;
#endif
    return terminal;
}

// One line at a time, whichever thread says it.
std::recursive_mutex g_output;

// Whether a progress line stands on the terminal, and when it was last redrawn.
std::atomic<bool> g_progressShown{false};
std::atomic<std::int64_t> g_progressDrawn{0};
constexpr std::int64_t kRedrawMilliseconds = 100;

std::int64_t NowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void Messages::Say(const std::string& text) const {
    if (!quiet) Problem(text);
}

void Messages::Problem(const std::string& text) const {
    std::lock_guard guard(g_output);
    ProgressDone();
    std::cerr << "pellix: " << text << "\n";
}

void Messages::Warn(const std::string& text) const {
    Say("warning: " + text);
}

void Messages::Detail(const std::string& text) const {
    if (verbose) Say(text);
}

// Redrawn at most ten times a second, so that thousands of strips do not flood the terminal.
void Messages::Progress(const std::string& text) const {
    if (quiet || !progress || !StderrIsTerminal()) return;
    std::lock_guard guard(g_output);
    const std::int64_t now = NowMilliseconds();
    if (g_progressShown && now - g_progressDrawn < kRedrawMilliseconds) return;
    g_progressDrawn = now;
    g_progressShown = true;
    std::cerr << "\rpellix: " << text << "\033[K" << std::flush;
}

void Messages::ProgressDone() const {
    std::lock_guard guard(g_output);
    if (!g_progressShown.exchange(false)) return;
    std::cerr << "\r\033[K" << std::flush;
}

Messages MessagesFrom(const CommandLine& line) {
    Messages messages;
    messages.quiet = line.Has("-q") || line.Has("--quiet");
    messages.verbose = line.Has("-v") && !messages.quiet;
    return messages;
}

std::string Fixed3(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string Counted(std::uint64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string BitsPerPixel(std::uint64_t bytes, std::uint64_t width, std::uint64_t height) {
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    return Fixed3(pixels > 0 ? 8.0 * static_cast<double>(bytes) / pixels : 0.0) + " bits per pixel";
}

} // namespace PellixTool
