// The pellix tool's commands and what they share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/netpbm.h"
#include "formats/plx.h"

namespace PellixTool {

class CommandLine;

#ifdef PELLIX_VERSION
inline constexpr const char* kVersion = PELLIX_VERSION;
#else
inline constexpr const char* kVersion = "unknown";
#endif

int RunDecode(const std::vector<std::string>& arguments);
int RunEncode(const std::vector<std::string>& arguments);
int RunInfo(const std::vector<std::string>& arguments);
int RunVerify(const std::vector<std::string>& arguments);
int RunBench(const std::vector<std::string>& arguments);

// Messages on stderr: -q silences them, -v adds details; progress only on a terminal.
struct Messages {
    bool quiet = false;
    bool verbose = false;
    void Say(const std::string& text) const;
    void Detail(const std::string& text) const;
    void Progress(const std::string& text) const; // overwritten in place; ended by Say or ProgressDone
    void ProgressDone() const;
};
Messages MessagesFrom(const CommandLine& line);

// Number formatting shared by the messages: "3.445", "1 strip" / "7 strips".
std::string Fixed3(double value);
std::string Counted(std::uint64_t count, const std::string& noun);
// Bits per pixel of `bytes` compressed bytes for a width × height image.
std::string BitsPerPixel(std::uint64_t bytes, std::uint64_t width, std::uint64_t height);

struct DecodeOptions {
    std::string modulePath;   // empty: beside the program
    std::int32_t threads = 0; // 0: the machine's cores
    std::int32_t chunkSize = 65536;
    std::int32_t bufferSize = 65536;
};
// Reads and parses a PLX file ("-": standard input); bad input names `path`.
Pellix::PlxImage ReadPlxArgument(const std::string& path);

// --threads, --chunk-size, --buffer-size and --module.
DecodeOptions DecodeOptionsFrom(const CommandLine& line);

// The widest image mode 0 takes: the columns of reference runs are 16-bit numbers.
inline constexpr std::int32_t kMaxWidthWithReference = 32767;

// Decodes every strip of `image` through the loaded module; `mask` may be null in mode 1. The result
// holds the pixel bytes of the whole image. Bad input (a report of the module, a strip the module
// rejects, sizes that do not match or do not fit in memory) is a ToolError naming `name`.
Pellix::GreyImage DecodeThroughModule(const Pellix::PlxImage& image, const Pellix::BilevelImage* mask,
                                      const DecodeOptions& options, const std::string& name,
                                      const Messages& messages);

} // namespace PellixTool
