// The tool's messages on stderr.
#include <cstdio>
#include <iostream>

#include "commands.h"

#if defined(_WIN32)
#include <io.h>
#define PELLIX_ISATTY _isatty
#define PELLIX_FILENO _fileno
#else
#include <unistd.h>
#define PELLIX_ISATTY isatty
#define PELLIX_FILENO fileno
#endif

namespace PellixTool {

namespace {
bool StderrIsTerminal() {
    static const bool terminal = PELLIX_ISATTY(PELLIX_FILENO(stderr)) != 0;
    return terminal;
}
} // namespace

void Messages::Say(const std::string& text) const {
    if (quiet) return;
    ProgressDone();
    std::cerr << text << "\n";
}

void Messages::Detail(const std::string& text) const {
    if (verbose) Say(text);
}

void Messages::Progress(const std::string& text) const {
    if (quiet || !StderrIsTerminal()) return;
    std::cerr << "\r" << text << "\033[K" << std::flush;
}

void Messages::ProgressDone() const {
    if (quiet || !StderrIsTerminal()) return;
    std::cerr << "\r\033[K" << std::flush;
}

} // namespace PellixTool
