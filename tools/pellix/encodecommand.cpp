// pellix encode and pellix verify: quantise to the mode's levels, compress in strips, and (verify)
// decode again through the module and compare.
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "commandline.h"
#include "commands.h"
#include "encoder/imageencoder.h"
#include "encoder/quantiser.h"
#include "outputfile.h"
#include "toolerror.h"

namespace PellixTool {

Messages MessagesFrom(const CommandLine& line);

namespace {

const std::set<std::string> kEncodeValues{"--reference", "--threshold",  "--mode",       "--strip-rows",
                                          "--mask-out",  "-o",           "--output",     "--module",
                                          "--threads",   "--chunk-size", "--buffer-size"};
const std::set<std::string> kEncodeFlags{"--exact", "-q", "--quiet", "-v"};

struct EncodeJob {
    std::string input;
    Pellix::GreyImage image;
    std::optional<Pellix::BilevelImage> mask; // empty: mode 1
    std::int32_t stripRows = 512;
};

Pellix::BilevelImage Threshold(const Pellix::GreyImage& image, std::int64_t threshold) {
    Pellix::BilevelImage mask;
    mask.width = image.width;
    mask.height = image.height;
    mask.pixels.resize(image.pixels.size());
    std::transform(image.pixels.begin(), image.pixels.end(), mask.pixels.begin(),
                   [&](std::uint8_t pixel) { return static_cast<std::uint8_t>(pixel < threshold ? 1 : 0); });
    return mask;
}

EncodeJob ReadEncodeJob(const CommandLine& line, const std::string& command) {
    if (line.Positional().size() != 1) throw UsageError(command + " takes one input file");
    EncodeJob job;
    job.input = line.Positional().front();
    try {
        job.image = Pellix::ReadPgm(ReadInputFile(job.input));
    } catch (const Pellix::FormatError& error) {
        throw BadInput(job.input, error.what());
    }
    const int choices = line.Has("--reference") + line.Has("--threshold") + line.Has("--mode");
    if (choices != 1)
        throw UsageError(command + " needs exactly one of --reference MASK.pbm, --threshold T, --mode 1");
    if (line.Has("--mode") && line.Number("--mode", 1, 1, 1) != 1)
        throw UsageError("--mode 1 is the mode without reference; mode 0 takes --reference or --threshold");
    if (std::optional<std::string> reference = line.Value("--reference")) {
        try {
            job.mask = Pellix::ReadPbm(ReadInputFile(*reference));
        } catch (const Pellix::FormatError& error) {
            throw BadInput(*reference, error.what());
        }
        if (job.mask->width != job.image.width || job.mask->height != job.image.height)
            throw BadInput(*reference, "the reference image is " + std::to_string(job.mask->width) + " x " +
                                           std::to_string(job.mask->height) + " but " + job.input + " is " +
                                           std::to_string(job.image.width) + " x " +
                                           std::to_string(job.image.height));
    } else if (line.Has("--threshold")) {
        job.mask = Threshold(job.image, line.Number("--threshold", 128, 0, 256));
    }
    job.stripRows = static_cast<std::int32_t>(line.Number("--strip-rows", 512, 32, 1 << 30));
    if (job.stripRows % 32 != 0) throw UsageError("--strip-rows must be a multiple of 32");
    return job;
}

// Quantises (reporting the largest change) and encodes; --exact refuses a lossy quantisation.
Pellix::PlxImage Encode(const EncodeJob& job, const CommandLine& line, const Messages& messages,
                        std::vector<std::uint8_t>* decodedBytes) {
    const bool withoutReference = !job.mask;
    const std::vector<std::uint8_t> levels = Pellix::QuantiseToLevels(job.image.pixels, withoutReference);
    const std::vector<std::uint8_t> bytes = Pellix::LevelsToBytes(levels, withoutReference);
    int largest = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        largest = std::max(largest, std::abs(int(bytes[i]) - int(job.image.pixels[i])));
    if (largest > 0 && line.Has("--exact"))
        throw BadInput(job.input, "not exactly representable in mode " +
                                      std::string(withoutReference ? "1" : "0") +
                                      " (a pixel would change by " + std::to_string(largest) + ")");
    messages.Detail("quantised " + job.input + " to 64 levels; largest change " + std::to_string(largest));
    if (decodedBytes != nullptr) *decodedBytes = bytes;
    try {
        return Pellix::EncodeImage(job.image, job.mask ? &*job.mask : nullptr, job.stripRows);
    } catch (const std::invalid_argument& error) {
        throw BadInput(job.input, error.what());
    }
}

std::uint64_t CompressedBytes(const Pellix::PlxImage& image) {
    std::uint64_t bytes = 0;
    for (const Pellix::PlxStrip& strip : image.strips) bytes += strip.codeTables.size() + strip.data.size();
    return bytes;
}

} // namespace

int RunEncode(const std::vector<std::string>& arguments) {
    CommandLine line(arguments, kEncodeValues, kEncodeFlags);
    const Messages messages = MessagesFrom(line);
    std::optional<std::string> output = line.Value("-o") ? line.Value("-o") : line.Value("--output");
    if (!output) throw UsageError("encode needs -o OUT.plx");
    EncodeJob job = ReadEncodeJob(line, "encode");
    Pellix::PlxImage encoded = Encode(job, line, messages, nullptr);
    if (std::optional<std::string> maskOut = line.Value("--mask-out")) {
        if (!job.mask) throw UsageError("--mask-out needs a mask: --reference or --threshold");
        WriteOutputFile(*maskOut, Pellix::WritePbm(*job.mask));
    }
    WriteOutputFile(*output, Pellix::WritePlx(encoded));
    const double pixels = double(encoded.width) * encoded.height;
    messages.Detail("encoded " + job.input + " in mode " + (job.mask ? "0" : "1") + ": " +
                    std::to_string(encoded.strips.size()) + " strips, " +
                    std::to_string(CompressedBytes(encoded)) + " bytes, " +
                    std::to_string(8.0 * CompressedBytes(encoded) / pixels) + " bits per pixel");
    return kExitOk;
}

int RunVerify(const std::vector<std::string>& arguments) {
    CommandLine line(arguments, kEncodeValues, kEncodeFlags);
    const Messages messages = MessagesFrom(line);
    EncodeJob job = ReadEncodeJob(line, "verify");
    std::vector<std::uint8_t> expected;
    Pellix::PlxImage encoded = Encode(job, line, messages, &expected);
    // Through the container's bytes, as a file would carry it.
    Pellix::PlxImage reread = Pellix::ReadPlx(Pellix::WritePlx(encoded));
    DecodeOptions options;
    options.threads = static_cast<std::int32_t>(line.Number("--threads", 0, 1, 1024));
    options.chunkSize = static_cast<std::int32_t>(line.Number("--chunk-size", 65536, 1, INT32_MAX));
    options.bufferSize = static_cast<std::int32_t>(line.Number("--buffer-size", 65536, 1, INT32_MAX));
    options.modulePath = line.Value("--module").value_or("");
    Pellix::GreyImage decoded =
        DecodeThroughModule(reread, job.mask ? &*job.mask : nullptr, options, job.input, messages);
    if (decoded.pixels != expected) {
        std::size_t at = std::mismatch(decoded.pixels.begin(), decoded.pixels.end(), expected.begin()).first -
                         decoded.pixels.begin();
        throw BadInput(job.input, "decoded image differs from the quantised one at row " +
                                      std::to_string(at / std::size_t(job.image.width)) + ", column " +
                                      std::to_string(at % std::size_t(job.image.width)));
    }
    messages.Say(job.input + ": verified, mode " + (job.mask ? "0" : "1") + ", " +
                 std::to_string(encoded.strips.size()) + " strips, " +
                 std::to_string(8.0 * CompressedBytes(encoded) / (double(encoded.width) * encoded.height)) +
                 " bits per pixel");
    return kExitOk;
}

int RunBench(const std::vector<std::string>&) {
    throw UsageError("bench is not part of this build");
}

} // namespace PellixTool
