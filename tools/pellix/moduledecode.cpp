// Decoding a PLX image through the loaded module, one decoder per strip, strips in parallel.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "commandline.h"
#include "commands.h"
#include "encoder/workers.h"
#include "moduleloader.h"
#include "plxhost/plxparalleldecode.h"
#include "quarto/errors.h"
#include "referenceimage.h"
#include "stripdecoder.h"
#include "toolerror.h"

namespace PellixTool {

namespace {

// Checks an opened PLX image against its mask, the options and the machine, and decodes it through
// the loaded module into the caller's sink. DecodeThroughModule makes none of these checks itself,
// so CheckBeforeDecoding belongs before it. CDecodingModule holds the module and its services and
// has to live as long as the decoding that uses them. Refusals of an image are thrown as BadInput
// under the file's name, while a module that cannot be used is a ToolError.
std::string SizeText(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// Every pixel costs at least one bit of a strip's data, so a file can claim no more pixels than eight
// times its data bytes; refusing it here keeps the memory a decode takes within a small multiple of
// the file and the image it writes.
void CheckDataHoldsPixels(const Pellix::PlxImageView& image, const std::string& name) {
    // Checked strip by strip, so that a long strip cannot make up for a short one. A strip of 1000
    // x 32 pixels needs 32000 bits, or 4000 bytes; with 3999 it is refused.
    for (std::size_t i = 0; i < image.strips.size(); ++i) {
        const Pellix::PlxStripView& strip = image.strips[i];
        const std::uint64_t pixels = std::uint64_t(image.width) * strip.height;
        if (std::uint64_t(strip.data.size()) * 8 < pixels)
            throw BadInput(name, Pellix::PlxStripName(i, strip) + ": " + std::to_string(strip.data.size()) +
                                     " bytes of data cannot hold its " + std::to_string(pixels) +
                                     " pixels (at least one bit each)");
    }
}

} // namespace

// Last of all, the image can be addressed on this machine (a 32-bit size_t would wrap).
void CheckBeforeDecoding(const Pellix::PlxImageView& image, const Pellix::PackedBilevelImage* mask,
                         const DecodeOptions& options, const std::string& name) {
    // From here on a mode-0 image is known to have a mask.
    if (!image.WithoutReference() && mask == nullptr)
        throw BadInput(name, "a mode-0 image needs its reference image (--reference MASK.pbm)");
    // A mask given for a mode-1 image is not needed, but its size must match all the same.
    if (mask != nullptr && (static_cast<std::uint32_t>(mask->width) != image.width ||
                            static_cast<std::uint32_t>(mask->height) != image.height))
        throw BadInput(name, "the reference image is " + SizeText(mask->width, mask->height) +
                                 " but the PLX image is " + SizeText(image.width, image.height));
    // The same limit as CheckWidth sets for encoding, applied here because a file's header can
    // claim any width.
    if (!image.WithoutReference() && image.width > std::uint32_t(kMaxWidthWithReference))
        throw BadInput(name, "a mode-0 image is at most " + std::to_string(kMaxWidthWithReference) +
                                 " pixels wide, this one is " + std::to_string(image.width));
    // Container version 1 carries no digest, and --no-check skips the comparison. The size test
    // stands earlier, so a mask of the wrong size gets the more telling message.
    if (mask != nullptr && image.HasChecks() && options.check &&
        Pellix::ReferenceDigest(*mask) != image.referenceDigest)
        throw BadInput(name, "the reference image is not the one this file was made with");
    // Multiplied in 64 bits: in 32 bits 65536 x 65536 would come out as 0 and pass the limit. An
    // image of exactly maxPixels pixels is accepted.
    const std::uint64_t pixels = std::uint64_t(image.width) * image.height;
    if (pixels > options.maxPixels)
        throw BadInput(name, "a " + SizeText(image.width, image.height) + " image has " +
                                 std::to_string(pixels) + " pixels, more than --max-pixels " +
                                 std::to_string(options.maxPixels));
    CheckDataHoldsPixels(image, name);
    // Matters where ptrdiff_t has 32 bits: there --max-pixels can be set far above the 2147483647
    // bytes an object can span.
    const std::uint64_t addressable = std::uint64_t(std::numeric_limits<std::ptrdiff_t>::max());
    if (pixels > addressable)
        throw BadInput(name,
                       "a " + SizeText(image.width, image.height) + " image is too large for this machine");
}

std::int32_t ThreadsWanted(const CommandLine& line) {
    // hardware_concurrency() may return 0 when the number of cores is unknown; that counts as one.
    const auto cores = static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<std::int32_t>(line.Number("--threads", cores, 1, 1024));
}

DecodeOptions DecodeOptionsFrom(const CommandLine& line) {
    DecodeOptions options;
    // The default 0 lies outside the accepted 1 to 1024 and so marks the option as not given. It
    // is passed on to the decoder as it is.
    options.threads = static_cast<std::int32_t>(line.Number("--threads", 0, 1, 1024));
    // The value already in `options` serves as the default, so the defaults stay in DecodeOptions
    // alone.
    options.chunkSize =
        static_cast<std::int32_t>(line.Number("--chunk-size", options.chunkSize, 1, INT32_MAX));
    options.bufferSize =
        static_cast<std::int32_t>(line.Number("--buffer-size", options.bufferSize, 1, INT32_MAX));
    // Empty means the default module, which CDecodingModule looks up.
    options.modulePath = line.Value("--module").value_or("");
    options.check = !line.Has("--no-check");
    // The lower bound of 1 keeps the signed number from turning into a huge unsigned one.
    options.maxPixels =
        std::uint64_t(line.Number("--max-pixels", std::int64_t(options.maxPixels), 1, INT64_MAX));
    return options;
}

// Loads first, since the services come out of the module. When either step throws, the destructor
// does not run, but no services are held then and the loader member is still destroyed.
CDecodingModule::CDecodingModule(const DecodeOptions& options) {
    const std::filesystem::path path = options.modulePath.empty() ? Host::CModuleLoader::DefaultModulePath()
                                                                  : std::filesystem::path(options.modulePath);
    if (!m_loader.Load(path)) throw ToolError(kExitBadInput, m_loader.GetError());
    m_services = Host::CModuleLoader::CreateServices();
    if (!m_services) throw ToolError(kExitBadInput, "the module registers no Image.PellixLosslessServices");
}

// The body runs before any member is destroyed, so the services are let go while their code is
// still loaded, whatever the order of the members.
CDecodingModule::~CDecodingModule() {
    m_services.Clear(); // before the module goes
}

void DecodeThroughModule(CDecodingModule& module, const Pellix::PlxImageView& image,
                         const Pellix::PackedBilevelImage* mask, const DecodeOptions& options,
                         const std::string& name, const Messages& messages, const RowSink& sink) {
    Pellix::PlxDecodeOptions plxOptions;
    plxOptions.threads = options.threads;
    plxOptions.chunkSize = options.chunkSize;
    plxOptions.bufferSize = options.bufferSize;
    plxOptions.check = options.check;
    // The sink needs no strip number, as the first row already places the band. Both lambdas refer
    // to this call's locals and are good only until it returns.
    auto toSink = [&](std::size_t, std::uint32_t firstRow, std::span<const std::uint8_t> rows) {
        sink(firstRow, rows);
    };
    auto progress = [&](std::size_t written, std::size_t count) {
        messages.Progress("decoded " + std::to_string(written) + " of " + Counted(count, "strip"));
    };
    // Failures come back in two ways: as a text, empty on success, or as an exception, for
    // instance one thrown by the sink.
    std::string problem;
    try {
        problem = Pellix::DecodePlxImage(module.Services(), image, mask, plxOptions, toSink, progress);
    } catch (...) {
        // Clears the progress line before the exception moves on, so that the error message does
        // not land behind it.
        messages.ProgressDone();
        throw;
    }
    messages.ProgressDone();
    // Thrown only after the progress line is gone, and with the file's name, which the returned
    // text is not given.
    if (!problem.empty()) throw BadInput(name, problem);
}

} // namespace PellixTool
