// pellix decode and pellix info.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "batch.h"
#include "commandline.h"
#include "commands.h"
#include "encoder/quantiser.h"
#include "imagefiles.h"
#include "outputfile.h"
#include "toolerror.h"

namespace PellixTool {

namespace {

// Adds up code tables and strip data only; the container's header is not counted, so the sum is
// smaller than the file. An image with no strips gives 0.
std::uint64_t CompressedBytes(const Pellix::PlxImageView& image) {
    std::uint64_t bytes = 0;
    for (const Pellix::PlxStripView& strip : image.strips)
        bytes += strip.codeTables.size() + strip.data.size();
    return bytes;
}

// The width is fixed and leading zeros are kept: 255 gives 0x000000ff. With its closing null the
// text takes 11 of the 16 bytes.
std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}

// Says which checks the container carries without running them; RunInfo compares the CRCs strip by
// strip. The digest is added for mode 0 only, as a mode-1 image has no reference image.
std::string Checks(const Pellix::PlxHeader& image) {
    if (!image.HasChecks()) return "container 1: no checks";
    std::string text = "container 2: CRC-32C of each strip's code tables and data";
    if (!image.WithoutReference()) text += ", reference image digest " + Hex32(image.referenceDigest);
    return text;
}

} // namespace

PlxInput ReadPlxArgument(const std::string& path) {
    PlxInput input;
    // The bytes must be in place before the parsing and stay untouched after it, because the view
    // points into this vector. Returning `input` at most moves the vector, which keeps its buffer,
    // so the view still holds.
    input.bytes = ReadInputFile(path);
    try {
        input.image = Pellix::ReadPlxView(input.bytes);
    } catch (const Pellix::FormatError& error) {
        // The parser is given bytes alone, so the path is put to its message here.
        throw BadInput(path, error.what());
    }
    return input;
}

namespace {

// One file to decode and where its picture goes.
struct DecodeFileJob {
    std::string input;
    std::optional<std::string> reference; // given for every file
    bool maskBeside = false;              // without one, a mode-0 file takes NAME.pbm beside it
    std::string output;
    // Writes the levels themselves, with kLevelsMaxval as the picture's maxval, instead of bytes
    // up to 255.
    bool levels = false;
};

// Gives the reference image for a mode-0 file, and nothing for mode 1 or when no reference was
// named. Only a single-file job can reach that last case: a batch job has either `reference` or
// `maskBeside` set.
std::optional<Pellix::PackedBilevelImage> MaskFor(const DecodeFileJob& job, const Pellix::PlxHeader& image,
                                                  const Messages& messages) {
    if (image.WithoutReference()) {
        // One --reference serves a whole batch, which may mix both modes, so a mode-1 file is
        // warned about and still decoded.
        if (job.reference && !job.maskBeside)
            messages.Warn("--reference is ignored: " + job.input + " is a mode-1 image, decoded without one");
        return std::nullopt;
    }
    std::optional<std::string> reference = job.reference;
    if (!reference && job.maskBeside) {
        // For in/page.plx this is in/page.pbm. Its absence is reported against the PLX file, with
        // the reason the mask is wanted.
        reference = Beside(job.input, ".pbm");
        if (!std::filesystem::exists(*reference))
            throw BadInput(job.input,
                           "a mode-0 image needs its reference image, and " + *reference + " is not there");
    }
    if (!reference) return std::nullopt; // said by the decoding
    Pellix::PackedBilevelImage mask = ReadPackedMaskArgument(*reference);
    // Compared here, where both paths are known; CheckBeforeDecoding is given only the name of the
    // PLX input.
    if (std::uint32_t(mask.width) != image.width || std::uint32_t(mask.height) != image.height)
        throw BadInput(*reference, "the reference image is " + std::to_string(mask.width) + " x " +
                                       std::to_string(mask.height) + " but " + job.input + " is " +
                                       std::to_string(image.width) + " x " + std::to_string(image.height));
    return mask;
}

// Decodes one file; returns the bytes it read.
std::uint64_t DecodeFile(CDecodingModule& module, const DecodeFileJob& job, const DecodeOptions& options,
                         const Messages& messages) {
    const auto start = std::chrono::steady_clock::now();
    // `input` owns the bytes that `image` and its strips view, so it has to live until the last
    // use of `image` below.
    const PlxInput input = ReadPlxArgument(job.input);
    const Pellix::PlxImageView& image = input.image;
    const std::optional<Pellix::PackedBilevelImage> mask = MaskFor(job, image, messages);
    // Comes before the output is opened, so a file refused here leaves its output path alone.
    CheckBeforeDecoding(image, mask ? &*mask : nullptr, options, job.input);
    // Opened before the strips decode, so that a folder it cannot be written to is said at once; the
    // rows go out band by band as the strips are done.
    COutputFile out(job.output);
    CPictureWriter picture(out, std::int32_t(image.width), std::int32_t(image.height),
                           job.levels ? Pellix::kLevelsMaxval : 255);
    // The sink is called in row order, one call at a time, so the rows can be appended without a
    // lock and the row number goes unused. An exception from the writing ends the decoding and
    // skips Commit.
    DecodeThroughModule(module, image, mask ? &*mask : nullptr, options, job.input, messages,
                        [&](std::uint32_t, std::span<const std::uint8_t> rows) {
                            if (!job.levels) return picture.WriteRows(rows);
                            // The mode is passed along because the levels stand for different
                            // bytes in mode 0 and mode 1.
                            picture.WriteRows(Pellix::QuantiseToLevels(rows, image.WithoutReference()));
                        });
    // Reached only when all strips have decoded and their rows were accepted; anything thrown
    // earlier leaves the output uncommitted.
    out.Commit();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    messages.Detail("decoded " + job.input + ": " + std::to_string(image.width) + " x " +
                    std::to_string(image.height) + ", mode " + (image.WithoutReference() ? "1" : "0") + ", " +
                    Counted(image.strips.size(), "strip") + ", " +
                    BitsPerPixel(CompressedBytes(image), image.width, image.height) + ", in " +
                    Fixed3(seconds) + " s");
    return CompressedBytes(image);
}

// The outputs of a batch in DIR, named after the inputs; "-" has no name to give.
std::vector<DecodeFileJob> BatchDecodeJobs(const CommandLine& line, const std::string& folder, bool levels) {
    const std::string format = line.Value("--format").value_or("pgm");
    if (format != "pgm" && format != "png")
        throw UsageError("--format takes pgm or png, not '" + format + "'");
    if (levels && format == "png") throw UsageError("--levels writes PGM, not PNG");
    // The answer is dropped: the call is made for its refusal where there is no PNG support, once
    // and before any input is read.
    if (format == "png") (void)IsPngName("x.png");
    std::vector<DecodeFileJob> jobs;
    for (const std::string& input : line.Positional()) {
        if (input == "-") throw UsageError("-: standard input cannot be one of several inputs");
        // With --reference all jobs share that mask; without it each job looks beside its own
        // input.
        jobs.push_back({input, line.Value("--reference"), !line.Has("--reference"),
                        OutputInFolder(folder, input, "." + format), levels});
    }
    return jobs;
}

} // namespace

int RunDecode(const std::vector<std::string>& arguments) {
    CommandLine line(arguments,
                     {"--reference", "-o", "--output", "--threads", "--chunk-size", "--buffer-size",
                      "--module", "--max-pixels", "--out-dir", "--format"},
                     {"--no-check", "--levels"});
    const std::optional<std::string> output = line.Value("-o", "--output");
    const std::optional<std::string> folder = line.Value("--out-dir");
    // Without --out-dir there must be exactly one input, with it at least one.
    if (line.Positional().empty() || (!folder && line.Positional().size() != 1))
        throw UsageError("decode takes one input file (or several with --out-dir DIR)");
    if (output && folder) throw UsageError("decode takes -o OUT or --out-dir DIR, not both");
    if (!output && !folder) throw UsageError("decode needs -o OUT.pgm (or --out-dir DIR)");
    if (line.Has("--format") && !folder)
        throw UsageError("--format goes with --out-dir; -o names the format");
    Messages messages = MessagesFrom(line);
    DecodeOptions options = DecodeOptionsFrom(line);
    const bool levels = line.Has("--levels");
    std::vector<DecodeFileJob> jobs;
    if (folder) {
        jobs = BatchDecodeJobs(line, *folder, levels);
    } else {
        if (IsPngName(*output) && levels) throw UsageError("--levels writes a PGM, not " + *output);
        jobs.push_back({line.Positional().front(), line.Value("--reference"), false, *output, levels});
    }
    // Paths of all jobs are gathered first, so that CheckFileArguments sees them together before
    // the module is loaded or the folder made.
    std::vector<std::string> inputs, outputs;
    for (const DecodeFileJob& job : jobs) {
        inputs.push_back(job.input);
        outputs.push_back(job.output);
    }
    if (std::optional<std::string> reference = line.Value("--reference")) inputs.push_back(*reference);
    CheckFileArguments(inputs, outputs, !folder);

    // Loaded once and shared by all jobs, which hold it by reference; it must outlive RunBatch.
    CDecodingModule module(options);
    if (!folder) {
        DecodeFile(module, jobs.front(), options, messages);
        return kExitOk;
    }
    MakeFolder(*folder);
    std::vector<BatchJob> batch;
    // The jobs refer to this same object, so their own progress lines stay off while the batch
    // shows its line.
    messages.progress = false;
    for (const DecodeFileJob& job : jobs)
        batch.push_back({job.input, [&, job](std::int32_t threads) {
                             // Several jobs may run at once, so each sets its share of the threads
                             // in a copy of the options.
                             DecodeOptions fileOptions = options;
                             fileOptions.threads = threads;
                             return DecodeFile(module, job, fileOptions, messages);
                         }});
    // Made anew from the command line, because progress has been switched off in `messages`.
    Messages batchMessages = MessagesFrom(line);
    return RunBatch(batch, ThreadsWanted(line), "decoded", batchMessages);
}

int RunInfo(const std::vector<std::string>& arguments) {
    CommandLine line(arguments, {}, {});
    if (line.Positional().size() != 1) throw UsageError("info takes one input file");
    const std::string input = line.Positional().front();
    const PlxInput plx = ReadPlxArgument(input);
    const Pellix::PlxImageView& image = plx.image;
    // The report is gathered and printed in one go, so an exception on the way leaves standard
    // output empty.
    std::ostringstream out;
    out << input << ": " << image.width << " x " << image.height << ", mode "
        << (image.WithoutReference() ? 1 : 0)
        << (image.WithoutReference() ? " (no reference image)" : " (with reference image)") << ", "
        << Counted(image.strips.size(), "strip") << "\n";
    out << "  " << Checks(image) << "\n";
    for (std::size_t i = 0; i < image.strips.size(); ++i) {
        const Pellix::PlxStripView& strip = image.strips[i];
        // The last row is inclusive: start 512 and height 512 print as rows 512-1023.
        out << "  strip " << i << ": rows " << strip.start << "-" << strip.start + strip.height - 1
            << ", code tables " << strip.codeTables.size() << " bytes, data " << strip.data.size()
            << " bytes";
        // The CRCs are worked out here, and one verdict covers both parts of the strip. A mismatch
        // is part of the report and leaves the exit code at kExitOk.
        if (image.HasChecks())
            out << ", CRC-32C " << (strip.CodeTablesIntact() && strip.DataIntact() ? "ok" : "does not match");
        out << "\n";
    }
    out << "  compressed " << CompressedBytes(image) << " bytes, "
        << BitsPerPixel(CompressedBytes(image), image.width, image.height) << "\n";
    std::cout << out.str();
    return kExitOk;
}

} // namespace PellixTool
