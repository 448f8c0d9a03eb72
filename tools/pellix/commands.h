// The pellix tool's commands and what they share.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "moduleloader.h"

#include "formats/netpbm.h"
#include "formats/plx.h"
#include "pellixlossless/pellixformat.h"
#include "plxhost/plxparalleldecode.h"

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

// Messages on stderr, each line starting with "pellix: ": -q silences them, -v adds details; progress
// only on a terminal.
struct Messages {
    bool quiet = false;
    bool verbose = false;
    bool progress = true; // false: a batch's own line stands instead
    void Say(const std::string& text) const;
    void Problem(const std::string& text) const; // said even with -q
    void Detail(const std::string& text) const;
    void Warn(const std::string& text) const;     // "pellix: warning: ..."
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
    std::string modulePath;                                        // empty: beside the program
    std::int32_t threads = 0;                                      // 0: the machine's cores
    std::int32_t chunkSize = Pellix::PlxDecodeOptions{}.chunkSize; // by default the strip's, as there
    std::int32_t bufferSize = Pellix::PlxDecodeOptions{}.bufferSize;
    std::uint64_t maxPixels = std::uint64_t(1) << 30; // larger images are refused before any work
    bool check = true; // false (--no-check): the container's CRCs and the strips' data ends go unchecked
};
// A PLX file read whole, its image viewing the bytes: decoding copies none of the strips. Moved, the
// bytes stay where they are; copied, the image would view the old ones, so it is not.
struct PlxInput {
    std::vector<std::uint8_t> bytes;
    Pellix::PlxImageView image;

    PlxInput() = default;
    PlxInput(PlxInput&&) = default;
    PlxInput(const PlxInput&) = delete;
    PlxInput& operator=(const PlxInput&) = delete;
};

// Reads and parses a PLX file ("-": standard input); bad input names `path`.
PlxInput ReadPlxArgument(const std::string& path);

// --threads N, or the machine's cores when absent.
std::int32_t ThreadsWanted(const CommandLine& line);

// --threads, --chunk-size, --buffer-size, --max-pixels, --no-check and --module.
DecodeOptions DecodeOptionsFrom(const CommandLine& line);

// The widest image mode 0 takes.
using Image::kMaxWidthWithReference;

// The loaded module and its services, shared by every decode of a command.
class CDecodingModule {
public:
    explicit CDecodingModule(const DecodeOptions& options); // a ToolError when it does not load
    ~CDecodingModule();
    Image::IPellixLosslessServices& Services() { return *m_services.Get(); }

private:
    Host::CModuleLoader m_loader;
    Qto::CPtr<Image::IPellixLosslessServices> m_services;
};

// Takes decoded rows: `rows` holds whole rows from `firstRow` on. Called in row order, one call at a
// time; what it throws ends the decoding and leaves DecodeThroughModule.
using RowSink = std::function<void(std::uint32_t firstRow, std::span<const std::uint8_t> rows)>;

// The checks before any memory is taken or any output made: the reference image fits the mode and the
// image (and, with the file's checks, is the one it was made with), the image is within --max-pixels
// and what its data can hold. Bad input names `name`.
void CheckBeforeDecoding(const Pellix::PlxImageView& image, const Pellix::PackedBilevelImage* mask,
                         const DecodeOptions& options, const std::string& name);

// Decodes every strip of `image`, which has passed CheckBeforeDecoding, through the loaded module,
// several at a time, and hands each strip's rows to `sink` in order as they become ready; `mask` may
// be null in mode 1. Bad input (a report of the module, a strip the module rejects or whose checks
// fail) is a ToolError naming `name`, and then the sink has seen at most the strips before the bad
// one.
void DecodeThroughModule(CDecodingModule& module, const Pellix::PlxImageView& image,
                         const Pellix::PackedBilevelImage* mask, const DecodeOptions& options,
                         const std::string& name, const Messages& messages, const RowSink& sink);

} // namespace PellixTool
