// pellix encode and pellix verify: quantise to the mode's levels, compress in strips, and (verify)
// decode again through the module and compare.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

#if defined(PELLIX_TOOL_WITH_BENCH)
#include "benchcore.h"
#endif
#include "commandline.h"
#include "commands.h"
#include "encoder/imageencoder.h"
#include "encoder/quantiser.h"
#include "outputfile.h"
#include "toolerror.h"

namespace PellixTool {

namespace {

// Compresses a greyscale image into a PLX file, or verifies that such an image decodes to the
// expected pixels. Both commands fill an EncodeJob in two steps, first from the options and then
// from the files, and quantise the image to learn which bytes a decoder should give back. Encode
// writes its results at the end, whereas verify decodes through the module and compares. Whether
// the job holds a mask decides the mode throughout, so ReadEncodeInputs has to run before anything
// that asks for the mode.
const std::set<std::string> kEncodeValues{"--reference", "--threshold", "--mode",  "--strip-rows",
                                          "--mask-out",  "-o",          "--output"};
const std::set<std::string> kVerifyValues{"--reference",  "--threshold",   "--mode",
                                          "--strip-rows", "--module",      "--threads",
                                          "--chunk-size", "--buffer-size", "--plx"};
const std::set<std::string> kEncodeFlags{"--exact"};

// ParseEncodeJob sets the names and numbers, ReadEncodeInputs the image and mask. At most one of
// reference and threshold is set. Until the mask is loaded, ModeName answers "mode 1" whatever the
// options say.
struct EncodeJob {
    std::string input;
    std::optional<std::string> reference; // a mask file
    std::optional<std::int64_t> threshold;
    std::int32_t stripRows = 512;
    Pellix::GreyImage image;
    std::optional<Pellix::BilevelImage> mask; // empty: mode 1

    std::string ModeName() const { return mask ? "mode 0" : "mode 1"; }
};

// Turns an index into row-ordered pixels into a zero-based position for messages: index 25 at
// width 10 is row 2, column 5. The width must not be 0.
std::string At(std::size_t index, std::int32_t width) {
    return "row " + std::to_string(index / std::size_t(width)) + ", column " +
           std::to_string(index % std::size_t(width));
}

// The comparison is strict: with threshold 128 a pixel of 127 turns black and one of 128 white.
// Threshold 0 makes the whole mask white and 256 makes it black, which is why the option's range
// runs to 256 and not 255.
Pellix::BilevelImage Threshold(const Pellix::GreyImage& image, std::int64_t threshold) {
    Pellix::BilevelImage mask;
    mask.width = image.width;
    mask.height = image.height;
    mask.pixels.resize(image.pixels.size());
    std::transform(image.pixels.begin(), image.pixels.end(), mask.pixels.begin(),
                   [&](std::uint8_t pixel) { return static_cast<std::uint8_t>(pixel < threshold ? 1 : 0); });
    return mask;
}

// The options alone, checked before any file is read.
EncodeJob ParseEncodeJob(const CommandLine& line, const std::string& command) {
    if (line.Positional().size() != 1) throw UsageError(command + " takes one input file");
    EncodeJob job;
    job.input = line.Positional().front();
    job.reference = line.Value("--reference");
    // Has() already showed that the option is there, so the fallback of 128 is not used.
    if (line.Has("--threshold")) job.threshold = line.Number("--threshold", 128, 0, 256);
    // The range admits only 0 and 1, so -1 can only mean that --mode was not given.
    const std::int64_t mode = line.Number("--mode", -1, 0, 1);
    if (job.reference && job.threshold)
        throw UsageError(command + " takes --reference MASK.pbm or --threshold T, not both");
    const bool hasMask = job.reference || job.threshold;
    if (mode == 1 && hasMask) throw UsageError("--mode 1 encodes without a reference image");
    // A mask alone is enough to select mode 0; --mode 0 may be left out, but mode 1 must be asked
    // for.
    if (mode != 1 && !hasMask)
        throw UsageError(command + " needs --reference MASK.pbm or --threshold T (mode 0), or --mode 1");
    // The upper limit of 2^30 fits 32 bits, so the cast keeps the value.
    job.stripRows = static_cast<std::int32_t>(line.Number("--strip-rows", 512, 32, 1 << 30));
    if (job.stripRows % 32 != 0) throw UsageError("--strip-rows must be a multiple of 32");
    return job;
}

// The image is read first because a threshold mask is computed from it and a reference mask is
// compared with its size.
void ReadEncodeInputs(EncodeJob& job) {
    try {
        job.image = Pellix::ReadPgm(ReadInputFile(job.input));
    } catch (const Pellix::FormatError& error) {
        throw BadInput(job.input, error.what());
    }
    if (job.reference) {
        try {
            job.mask = Pellix::ReadPbm(ReadInputFile(*job.reference));
        } catch (const Pellix::FormatError& error) {
            throw BadInput(*job.reference, error.what());
        }
        if (job.mask->width != job.image.width || job.mask->height != job.image.height)
            throw BadInput(*job.reference, "the reference image is " + std::to_string(job.mask->width) +
                                               " x " + std::to_string(job.mask->height) + " but " +
                                               job.input + " is " + std::to_string(job.image.width) + " x " +
                                               std::to_string(job.image.height));
    } else if (job.threshold) {
        job.mask = Threshold(job.image, *job.threshold);
    }
    // Tested once the mask is settled, as the limit binds mode 0 only; it covers masks from a file
    // and from a threshold alike.
    if (job.mask && job.image.width > kMaxWidthWithReference)
        throw BadInput(job.input, "mode 0 takes images at most " + std::to_string(kMaxWidthWithReference) +
                                      " pixels wide, this one is " + std::to_string(job.image.width) +
                                      " (--mode 1 takes wider ones)");
}

// The image as the decoder will give it back, and how far quantisation moved a pixel.
struct Quantisation {
    std::vector<std::uint8_t> bytes;
    int largest = 0;       // the largest change of a pixel
    std::size_t where = 0; // the first pixel that changed by that much
    std::string Said(const EncodeJob& job) const {
        return "largest change " + std::to_string(largest) +
               (largest > 0 ? " (at " + At(where, job.image.width) + ")" : "");
    }
};

// Quantises to the mode's levels; with --exact a change is refused.
Quantisation Quantise(const EncodeJob& job, bool exact) {
    const bool withoutReference = !job.mask;
    Quantisation result;
    // Goes to levels and back to bytes, with the same mode flag in both calls, to get the pixels
    // that decoding should return.
    result.bytes =
        Pellix::LevelsToBytes(Pellix::QuantiseToLevels(job.image.pixels, withoutReference), withoutReference);
    const std::vector<std::uint8_t>& bytes = result.bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int change = std::abs(int(bytes[i]) - int(job.image.pixels[i]));
        // Strictly greater, so `where` stays at the first pixel with the largest change: changes
        // of 1, 3 and 3 leave it at index 1.
        if (change > result.largest) {
            result.largest = change;
            result.where = i;
        }
    }
    if (result.largest > 0 && exact) {
        // Names the first pixel that changes at all, which may come before `where`: with changes
        // of 0, 1 and 3 this is index 1 while `where` is 2. As the largest change is above 0, a
        // mismatch is certain to be found.
        const std::size_t first = std::size_t(
            std::mismatch(bytes.begin(), bytes.end(), job.image.pixels.begin()).first - bytes.begin());
        throw BadInput(job.input, "not exactly representable in " + job.ModeName() + ": the pixel at " +
                                      At(first, job.image.width) + " (" +
                                      std::to_string(job.image.pixels[first]) + ") would become " +
                                      std::to_string(bytes[first]));
    }
    return result;
}

Pellix::PlxImage Encode(const EncodeJob& job, const Messages& messages) {
    try {
        // Receives the image as it was read, not the bytes from Quantise; those serve the report,
        // the --exact test and the comparison in verify.
        Pellix::PlxImage encoded = Pellix::EncodeImage(
            job.image, job.mask ? &*job.mask : nullptr, job.stripRows,
            [&](std::size_t done, std::size_t total) {
                messages.Progress("encoded " + std::to_string(done) + " of " + Counted(total, "strip"));
            });
        messages.ProgressDone();
        return encoded;
    } catch (const std::invalid_argument& error) {
        // Ends the progress line here too, so that the error does not land on it.
        messages.ProgressDone();
        throw BadInput(job.input, error.what());
    }
}

// Leaves out the container's own fields, so it is less than the file size: one strip with 168
// bytes of tables and 1000 of data counts 1168, while its file has 1200.
std::uint64_t CompressedBytes(const Pellix::PlxImage& image) {
    std::uint64_t bytes = 0;
    for (const Pellix::PlxStrip& strip : image.strips) bytes += strip.codeTables.size() + strip.data.size();
    return bytes;
}

std::string Summary(const Pellix::PlxImage& encoded) {
    return Counted(encoded.strips.size(), "strip") + ", " + std::to_string(CompressedBytes(encoded)) +
           " bytes, " + BitsPerPixel(CompressedBytes(encoded), encoded.width, encoded.height);
}

} // namespace

int RunEncode(const std::vector<std::string>& arguments) {
    CommandLine line(arguments, kEncodeValues, kEncodeFlags);
    const Messages messages = MessagesFrom(line);
    const std::optional<std::string> output = line.Value("-o", "--output");
    if (!output) throw UsageError("encode needs -o OUT.plx");
    EncodeJob job = ParseEncodeJob(line, "encode");
    const std::optional<std::string> maskOut = line.Value("--mask-out");
    // Also guarantees that job.mask is set when --mask-out writes it further down.
    if (maskOut && !job.reference && !job.threshold)
        throw UsageError("--mask-out needs a mask: --reference or --threshold");
    ReadEncodeInputs(job);
    // Comes before the encoding, so that a refusal by --exact costs no compression.
    const Quantisation quantisation = Quantise(job, line.Has("--exact"));
    const Pellix::PlxImage encoded = Encode(job, messages);
    // Both files are written only after the encoding has succeeded, so a refused image leaves
    // neither output behind.
    if (maskOut) WriteOutputFile(*maskOut, Pellix::WritePbm(*job.mask));
    WriteOutputFile(*output, Pellix::WritePlx(encoded));
    // Said once everything is written, so that a failure is the only line.
    messages.Say(job.input + ": quantised to the 64 levels of " + job.ModeName() + ", " +
                 quantisation.Said(job));
    messages.Detail("encoded " + job.input + " in " + job.ModeName() + ": " + Summary(encoded));
    return kExitOk;
}

// The image the check decodes: a fresh encoding, passed through the container's bytes as a file
// would carry it, or the PLX file given with --plx.
Pellix::PlxImage ImageToVerify(const EncodeJob& job, const CommandLine& line, const Messages& messages) {
    const std::optional<std::string> plxPath = line.Value("--plx");
    if (!plxPath) {
        try {
            // WritePlx and ReadPlx both validate, so an encoding that breaks a container rule is
            // reported here and does not reach the module.
            return Pellix::ReadPlx(Pellix::WritePlx(Encode(job, messages)));
        } catch (const Pellix::FormatError& error) {
            throw BadInput(job.input, std::string("the encoded image does not read back: ") + error.what());
        }
    }
    Pellix::PlxImage image = ReadPlxArgument(*plxPath);
    // Both sides are true for mode 1. A mode-1 file together with a mask gives true against false
    // and is refused.
    if (image.WithoutReference() != !job.mask)
        throw BadInput(*plxPath, std::string("holds a ") + (image.WithoutReference() ? "mode-1" : "mode-0") +
                                     " image, but the options ask for " + job.ModeName());
    // The decoded pixels are later compared index by index with the quantised input, which makes
    // sense only for equal sizes.
    if (image.width != std::uint32_t(job.image.width) || image.height != std::uint32_t(job.image.height))
        throw BadInput(*plxPath, "is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                                     " but " + job.input + " is " + std::to_string(job.image.width) + " x " +
                                     std::to_string(job.image.height));
    return image;
}

int RunVerify(const std::vector<std::string>& arguments) {
    CommandLine line(arguments, kVerifyValues, kEncodeFlags);
    const Messages messages = MessagesFrom(line);
    EncodeJob job = ParseEncodeJob(line, "verify");
    // Parsed before the inputs are read, so a bad decoder option is reported without touching a
    // file.
    const DecodeOptions options = DecodeOptionsFrom(line);
    ReadEncodeInputs(job);
    const Quantisation quantisation = Quantise(job, line.Has("--exact"));
    const std::vector<std::uint8_t>& expected = quantisation.bytes;
    const Pellix::PlxImage image = ImageToVerify(job, line, messages);
    // The name that decoding errors and the comparison report: the PLX file if one was given,
    // otherwise the input image.
    const std::string checked = line.Value("--plx").value_or(job.input);
    const Pellix::GreyImage decoded =
        DecodeThroughModule(image, job.mask ? &*job.mask : nullptr, options, checked, messages);
    if (decoded.pixels != expected) {
        // This form of std::mismatch does not check the end of `expected`, so it needs at least as
        // many bytes there as were decoded. The vectors are known to differ at this point; the
        // search only finds where.
        const std::size_t at =
            std::size_t(std::mismatch(decoded.pixels.begin(), decoded.pixels.end(), expected.begin()).first -
                        decoded.pixels.begin());
        throw BadInput(checked, "the decoded image differs from the quantised " + job.input + " at " +
                                    At(at, job.image.width));
    }
    messages.Say(job.input + ": verified" + (line.Has("--plx") ? " against " + checked : std::string()) +
                 ", " + job.ModeName() + ", " + quantisation.Said(job) + ", " + Summary(image));
    return kExitOk;
}

// Exists in every build so that the command can be called, but PELLIX_TOOL_WITH_BENCH decides
// whether it runs or ends in a usage error. The arguments go to the benchmark's own parser and not
// through CommandLine.
int RunBench(const std::vector<std::string>& arguments) {
#if defined(PELLIX_TOOL_WITH_BENCH)
    Bench::BenchOptions options;
    std::string error;
    if (!Bench::ParseBenchArguments(arguments, options, error)) throw UsageError(error);
    return Bench::RunBench(options, std::cout, std::cerr);
#else
    (void)arguments;
    throw UsageError("bench is not part of this build (it needs Google Benchmark's build of bench/)");
#endif
}

} // namespace PellixTool
