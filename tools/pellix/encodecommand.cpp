// pellix encode and pellix verify: quantise to the mode's levels, compress in strips, and (verify)
// decode again through the module and compare.
#include <algorithm>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "batch.h"
#include "commandline.h"
#include "commands.h"
#include "encodejob.h"
#include "encoder/imageencoder.h"
#include "encoder/quantiser.h"
#include "imagefiles.h"
#include "outputfile.h"
#include "toolerror.h"

namespace PellixTool {

namespace {

// CommandLine refuses an option that is in neither of a command's sets, so a new option must be
// added here before it can be read. Only verify takes the module and decoding options, since
// encode does not decode.
const std::set<std::string> kEncodeValues{"--reference", "--threshold", "--mode",   "--strip-rows",
                                          "--mask-out",  "-o",          "--output", "--container",
                                          "--threads",   "--out-dir"};
const std::set<std::string> kVerifyValues{"--reference", "--threshold", "--mode",       "--strip-rows",
                                          "--module",    "--threads",   "--chunk-size", "--buffer-size",
                                          "--plx",       "--max-pixels"};
const std::set<std::string> kEncodeFlags{"--exact", "--grey"};
const std::set<std::string> kVerifyFlags{"--exact", "--grey", "--no-check"};

// The options alone, checked before any file is read. In a batch (`batch`), --mode 0 alone takes
// each input's mask from NAME.pbm beside it.
EncodeJob ParseEncodeJob(const CommandLine& line, const std::string& command, bool batch = false) {
    // A batch leaves `input` empty here; RunEncodeBatch fills it in for each copy of the job.
    if (!batch && line.Positional().size() != 1) throw UsageError(command + " takes one input file");
    EncodeJob job;
    if (!batch) job.input = line.Positional().front();
    job.reference = line.Value("--reference");
    // Needs an explicit --mode 0 and no other source of a mask. A batch with none of the mask or
    // mode options is therefore a usage error below, not a search for masks.
    job.maskBeside = batch && !job.reference && !line.Has("--threshold") && line.Value("--mode") == "0";
    // The fallback 128 is not used, as the option is known to be present. The range runs to 256,
    // one more than the largest byte.
    if (line.Has("--threshold")) job.threshold = line.Number("--threshold", 128, 0, 256);
    // -1 means that --mode was not given, and the mode then follows from the mask: --threshold 100
    // alone passes both checks below as mode 0, while neither option fails the second one.
    const std::int64_t mode = line.Number("--mode", -1, 0, 1);
    if (job.reference && job.threshold)
        throw UsageError(command + " takes --reference MASK.pbm or --threshold T, not both");
    const bool hasMask = job.reference || job.threshold || job.maskBeside;
    if (mode == 1 && hasMask) throw UsageError("--mode 1 encodes without a reference image");
    if (mode != 1 && !hasMask)
        throw UsageError(command + " needs --reference MASK.pbm or --threshold T (mode 0), or --mode 1");
    // The upper limit of 2^30 keeps the value within 32 bits. With the multiple-of-32 rule, 512
    // and 544 are taken and 520 is refused.
    job.stripRows = static_cast<std::int32_t>(line.Number("--strip-rows", 512, 32, 1 << 30));
    if (job.stripRows % 32 != 0) throw UsageError("--strip-rows must be a multiple of 32");
    job.threads = ThreadsWanted(line);
    return job;
}

// Fills in the job's image and mask from its options. The order matters: the mask by threshold is
// made from the image, so the image must be read and turned into bytes first.
void ReadEncodeInputs(EncodeJob& job, bool toGrey) {
    job.image = ReadPictureArgument(job.input, toGrey);
    // A PGM of maxval 63 holds the levels themselves: they become the bytes that stand for them.
    if (job.image.maxval == Pellix::kLevelsMaxval) {
        job.image.pixels = Pellix::LevelsToBytes(job.image.pixels, !job.reference && !job.threshold);
        // From here on the picture counts as an ordinary 8-bit one; with the old maxval its pixels
        // could be taken for levels again.
        job.image.maxval = 255;
    }
    ReadMask(job);
    // ParseEncodeJob refuses --threshold together with --reference, so this does not replace a
    // mask the user named.
    if (job.threshold) job.mask = Threshold(job.image, *job.threshold);
    CheckWidth(job);
}

// Expects the image and, for mode 0, the mask to be in the job already; a null mask makes a mode-1
// encoding. Verify leaves `container` at its default of 2, so what it decodes has checks.
Pellix::PlxImage Encode(const EncodeJob& job, const Messages& messages, std::int64_t container = 2) {
    Pellix::PlxImage encoded = Encoded(job, messages, [&] {
        return Pellix::EncodeImagePacked(job.image, job.mask ? &*job.mask : nullptr, job.stripRows,
                                         ProgressOf(messages), job.threads);
    });
    // Comes after the compression because the CRCs are taken over the finished code tables and
    // strip data.
    AddChecksAsAsked(encoded, job, container);
    return encoded;
}

// The payload alone, without the container's header, so that bits per pixel measure the
// compression.
std::uint64_t CompressedBytes(const Pellix::PlxImageView& image) {
    std::uint64_t bytes = 0;
    for (const Pellix::PlxStripView& strip : image.strips)
        bytes += strip.codeTables.size() + strip.data.size();
    return bytes;
}

// Serves both the encoding that EncodeFile has just made and the view that RunVerify has read
// back.
std::string Summary(const Pellix::PlxImageView& encoded) {
    return Counted(encoded.strips.size(), "strip") + ", " + std::to_string(CompressedBytes(encoded)) +
           " bytes, " + BitsPerPixel(CompressedBytes(encoded), encoded.width, encoded.height);
}

// Where an encoding goes, and how.
struct EncodeOutputs {
    // Empty in the options a batch starts from; RunEncodeBatch sets it for each input.
    std::string plx;
    std::optional<std::string> mask; // the reference image used, when it is to be written
    std::int64_t container = 2;
    bool exact = false;
    bool grey = false;
};

// Encodes one file; returns the bytes of its pixels.
std::uint64_t EncodeFile(EncodeJob job, const EncodeOutputs& outputs, const Messages& messages) {
    Quantisation quantisation;
    std::optional<Pellix::PlxImage> encoded =
        EncodeFromRows(job, outputs.exact, outputs.container, messages, quantisation);
    if (!encoded) {
        // PNG, plain PGM, standard input, or a file that is not what it should be: read whole.
        ReadEncodeInputs(job, outputs.grey);
        // Needs the image and mask that the line before has read. The result is kept for the
        // message at the end.
        quantisation = Quantise(job, outputs.exact);
        encoded = Encode(job, messages, outputs.container);
    }
    // Callers set `outputs.mask` only along with --reference or --threshold, which is what allows
    // `*job.mask` here. The mask goes first, so if writing it throws, no PLX file is written.
    if (outputs.mask) WriteOutputFile(*outputs.mask, MaskFileBytes(*outputs.mask, *job.mask));
    WriteOutputFile(outputs.plx, Pellix::WritePlx(*encoded));
    // Said once everything is written, so that a failure is the only line.
    messages.Say(job.input + ": quantised to the 64 levels of " + job.ModeName() + ", " +
                 quantisation.Said(job));
    messages.Detail("encoded " + job.input + " in " + job.ModeName() + ": " + Summary(*encoded));
    // Widened before multiplying: 70000 x 70000 is 4,900,000,000, more than 32 bits hold. Unlike
    // decoding, which reports compressed bytes, this counts one byte a pixel.
    return std::uint64_t(job.image.width) * std::uint64_t(job.image.height);
}

// encode IN... --out-dir DIR: DIR/NAME.plx for each input, and DIR/NAME.pbm when the mask is made
// by --threshold.
int RunEncodeBatch(const CommandLine& line, const std::string& folder, const EncodeOutputs& options,
                   Messages messages) {
    if (line.Has("--mask-out"))
        throw UsageError("--mask-out names one file; with --out-dir the masks go beside");
    // The shared options are parsed and checked once; each input then gets its own copy of the
    // result.
    const EncodeJob common = ParseEncodeJob(line, "encode", true);
    std::vector<std::string> inputs, outputs;
    std::vector<BatchJob> batch;
    for (const std::string& input : line.Positional()) {
        if (input == "-") throw UsageError("-: standard input cannot be one of several inputs");
        EncodeJob job = common;
        job.input = input;
        EncodeOutputs fileOutputs = options;
        fileOutputs.plx = OutputInFolder(folder, input, ".plx");
        // A mask from --reference or from beside the input exists as a file already, so only a
        // thresholded one is written.
        if (job.threshold) fileOutputs.mask = OutputInFolder(folder, input, ".pbm");
        inputs.push_back(input);
        // The mask beside is read too, so it is listed among the inputs that CheckFileArguments
        // compares with the outputs.
        if (job.maskBeside) inputs.push_back(Beside(input, ".pbm"));
        outputs.push_back(fileOutputs.plx);
        if (fileOutputs.mask) outputs.push_back(*fileOutputs.mask);
        // The job and its outputs are copied into the closure, and `mutable` lets it set the
        // thread count in its copy. `messages` is held by reference, so the changes made below,
        // after the closures exist, still reach them.
        batch.push_back({input, [job, fileOutputs, &messages](std::int32_t threads) mutable {
                             job.threads = threads;
                             return EncodeFile(job, fileOutputs, messages);
                         }});
    }
    if (common.reference) inputs.push_back(*common.reference);
    CheckFileArguments(inputs, outputs, false);
    // Made only after the arguments have passed, so a refused command leaves no new folder behind.
    MakeFolder(folder);
    // Copied before the two changes below, so the batch's own line and summary keep the settings
    // the user asked for.
    const Messages batchMessages = messages;
    messages.progress = false;
    if (!messages.verbose) messages.quiet = true; // a line for each file only with -v
    return RunBatch(batch, common.threads, "encoded", batchMessages);
}

} // namespace

int RunEncode(const std::vector<std::string>& arguments) {
    CommandLine line(arguments, kEncodeValues, kEncodeFlags);
    const Messages messages = MessagesFrom(line);
    EncodeOutputs options;
    options.container = line.Number("--container", 2, 1, 2);
    options.exact = line.Has("--exact");
    options.grey = line.Has("--grey");
    const std::optional<std::string> output = line.Value("-o", "--output");
    const std::optional<std::string> folder = line.Value("--out-dir");
    if (output && folder) throw UsageError("encode takes -o OUT.plx or --out-dir DIR, not both");
    // Branches off before the single-file rules, which demand -o and exactly one input.
    if (folder) {
        if (line.Positional().empty()) throw UsageError("encode takes at least one input file");
        return RunEncodeBatch(line, *folder, options, messages);
    }
    if (!output) throw UsageError("encode needs -o OUT.plx (or --out-dir DIR)");
    EncodeJob job = ParseEncodeJob(line, "encode");
    options.plx = *output;
    options.mask = line.Value("--mask-out");
    // Ensures that EncodeFile has a mask to write whenever `options.mask` is set; mode 1 has none.
    if (options.mask && !job.reference && !job.threshold)
        throw UsageError("--mask-out needs a mask: --reference or --threshold");
    std::vector<std::string> inputs{job.input};
    if (job.reference) inputs.push_back(*job.reference);
    std::vector<std::string> outputs{*output};
    // Put in front to match the order in which EncodeFile writes the two files.
    if (options.mask) outputs.insert(outputs.begin(), *options.mask);
    CheckFileArguments(inputs, outputs);
    if (options.mask) (void)IsPngName(*options.mask); // refused before any work where there is no PNG
    EncodeFile(job, options, messages);
    return kExitOk;
}

// The image the check decodes: a fresh encoding, passed through the container's bytes as a file
// would carry it, or the PLX file given with --plx.
PlxInput ImageToVerify(const EncodeJob& job, const CommandLine& line, const Messages& messages) {
    const std::optional<std::string> plxPath = line.Value("--plx");
    if (!plxPath) {
        PlxInput input;
        // Writing and parsing again lets verify cover the container as well as the strips. The
        // bytes are stored in `input` first because the view made from them points there.
        input.bytes = Pellix::WritePlx(Encode(job, messages));
        try {
            input.image = Pellix::ReadPlxView(input.bytes);
        } catch (const Pellix::FormatError& error) {
            throw BadInput(job.input, std::string("the encoded image does not read back: ") + error.what());
        }
        return input;
    }
    PlxInput input = ReadPlxArgument(*plxPath);
    const Pellix::PlxImageView& image = input.image;
    // `!job.mask` is true when the options ask for mode 1. A mode-1 file with a mask gives true !=
    // false and is refused; a mode-0 file with a mask gives false != false and passes.
    if (image.WithoutReference() != !job.mask)
        throw BadInput(*plxPath, std::string("holds a ") + (image.WithoutReference() ? "mode-1" : "mode-0") +
                                     " image, but the options ask for " + job.ModeName());
    // RunVerify indexes the original pixels by the decoded row and column, so a different size
    // would compare the wrong pixels or read past the end.
    if (image.width != std::uint32_t(job.image.width) || image.height != std::uint32_t(job.image.height))
        throw BadInput(*plxPath, "is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                                     " but " + job.input + " is " + std::to_string(job.image.width) + " x " +
                                     std::to_string(job.image.height));
    return input;
}

int RunVerify(const std::vector<std::string>& arguments) {
    CommandLine line(arguments, kVerifyValues, kVerifyFlags);
    const Messages messages = MessagesFrom(line);
    EncodeJob job = ParseEncodeJob(line, "verify");
    const DecodeOptions options = DecodeOptionsFrom(line);
    std::vector<std::string> inputs{job.input};
    if (job.reference) inputs.push_back(*job.reference);
    if (std::optional<std::string> plx = line.Value("--plx")) inputs.push_back(*plx);
    // Verify writes no file, hence the empty list of outputs.
    CheckFileArguments(inputs, {});
    if (line.Has("--plx") && line.Has("--strip-rows"))
        messages.Warn("--strip-rows is ignored: the strips are those of " + *line.Value("--plx"));
    // Unlike encode, verify reads the picture whole, because the comparison below needs its pixels
    // again.
    ReadEncodeInputs(job, line.Has("--grey"));
    const Quantisation quantisation = Quantise(job, line.Has("--exact"));

    const PlxInput input = ImageToVerify(job, line, messages);
    const Pellix::PlxImageView& image = input.image;
    // Bad input is blamed on the file whose strips are decoded: the one given with --plx, or else
    // the picture itself.
    const std::string checked = line.Value("--plx").value_or(job.input);
    CheckBeforeDecoding(image, job.mask ? &*job.mask : nullptr, options, checked);
    CDecodingModule module(options);
    std::optional<std::size_t> difference; // the first pixel that differs
    DecodeThroughModule(module, image, job.mask ? &*job.mask : nullptr, options, checked, messages,
                        [&](std::uint32_t firstRow, std::span<const std::uint8_t> rows) {
                            // Turns the strip's first row into an index into the whole picture.
                            // With width 100 and firstRow 512, `from` is 51200, and i = 250 is
                            // pixel 51450: row 514, column 50, both counted from 0. The cast comes
                            // first so that the product is not cut to 32 bits.
                            const std::size_t from = std::size_t(firstRow) * std::size_t(job.image.width);
                            // The decoded byte is compared with what `nearest` gives for the
                            // original one, since the encoding keeps quantised values. Strips come
                            // in row order, so the first difference found is the first in the
                            // picture, and later calls skip the loop.
                            for (std::size_t i = 0; i < rows.size() && !difference; ++i)
                                if (rows[i] != quantisation.nearest[job.image.pixels[from + i]])
                                    difference = from + i;
                        });
    // Judged after the decoding has ended, so a strip the module rejects is reported as such, even
    // when an earlier pixel already differed.
    if (difference)
        throw BadInput(checked, "the decoded image differs from the quantised " + job.input + " at " +
                                    At(*difference, job.image.width));
    messages.Say(job.input + ": verified" + (line.Has("--plx") ? " against " + checked : std::string()) +
                 ", " + job.ModeName() + ", " + quantisation.Said(job) + ", " + Summary(image));
    return kExitOk;
}

} // namespace PellixTool
