// pellix decode and pellix info.
#include <chrono>
#include <iostream>
#include <sstream>

#include "commandline.h"
#include "commands.h"
#include "outputfile.h"
#include "toolerror.h"

namespace PellixTool {

namespace {

// Carries out the decode and info commands, which both load their PLX file through
// ReadPlxArgument. Decoding settles the options before it reads a file, matches the optional
// reference mask against the image size, passes both to DecodeThroughModule and writes the result
// as PGM. Info prints only what the container says and decodes nothing. The bits per pixel that
// both report count code tables and strip data, not the container's header or the other strip
// fields.
std::uint64_t CompressedBytes(const Pellix::PlxImage& image) {
    std::uint64_t bytes = 0;
    for (const Pellix::PlxStrip& strip : image.strips) bytes += strip.codeTables.size() + strip.data.size();
    return bytes;
}

} // namespace

// Translates only parse errors into bad input naming the path; whatever ReadInputFile throws
// passes through unchanged, since it is called outside the try.
Pellix::PlxImage ReadPlxArgument(const std::string& path) {
    std::vector<std::uint8_t> bytes = ReadInputFile(path);
    try {
        return Pellix::ReadPlx(bytes);
    } catch (const Pellix::FormatError& error) {
        throw BadInput(path, error.what());
    }
}

int RunDecode(const std::vector<std::string>& arguments) {
    CommandLine line(
        arguments,
        {"--reference", "-o", "--output", "--threads", "--chunk-size", "--buffer-size", "--module"}, {});
    if (line.Positional().size() != 1) throw UsageError("decode takes one input file");
    const std::optional<std::string> output = line.Value("-o", "--output");
    if (!output) throw UsageError("decode needs -o OUT.pgm");
    const Messages messages = MessagesFrom(line);
    const DecodeOptions options = DecodeOptionsFrom(line);

    const std::string input = line.Positional().front();
    // Started before the input is read and stopped after the output is written, so the reported
    // time includes file access.
    const auto start = std::chrono::steady_clock::now();
    const Pellix::PlxImage image = ReadPlxArgument(input);
    // Stays empty without --reference, and DecodeThroughModule then receives a null mask.
    std::optional<Pellix::BilevelImage> mask;
    if (std::optional<std::string> reference = line.Value("--reference")) {
        try {
            mask = Pellix::ReadPbm(ReadInputFile(*reference));
        } catch (const Pellix::FormatError& error) {
            throw BadInput(*reference, error.what());
        }
        // The mask's sizes are signed and the container's unsigned; the casts compare them in one
        // type.
        if (std::uint32_t(mask->width) != image.width || std::uint32_t(mask->height) != image.height)
            throw BadInput(*reference, "the reference image is " + std::to_string(mask->width) + " x " +
                                           std::to_string(mask->height) + " but " + input + " is " +
                                           std::to_string(image.width) + " x " +
                                           std::to_string(image.height));
    }
    const Pellix::GreyImage decoded =
        DecodeThroughModule(image, mask ? &*mask : nullptr, options, input, messages);
    WriteOutputFile(*output, Pellix::WritePgm(decoded));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    messages.Detail("decoded " + input + ": " + std::to_string(image.width) + " x " +
                    std::to_string(image.height) + ", mode " + (image.WithoutReference() ? "1" : "0") + ", " +
                    Counted(image.strips.size(), "strip") + ", " +
                    BitsPerPixel(CompressedBytes(image), image.width, image.height) + ", in " +
                    Fixed3(seconds) + " s");
    return kExitOk;
}

int RunInfo(const std::vector<std::string>& arguments) {
    CommandLine line(arguments, {}, {});
    if (line.Positional().size() != 1) throw UsageError("info takes one input file");
    const std::string input = line.Positional().front();
    const Pellix::PlxImage image = ReadPlxArgument(input);
    // The report is put together in full and handed to standard output in one piece.
    std::ostringstream out;
    out << input << ": " << image.width << " x " << image.height << ", mode "
        << (image.WithoutReference() ? 1 : 0)
        << (image.WithoutReference() ? " (no reference image)" : " (with reference image)") << ", "
        << Counted(image.strips.size(), "strip") << "\n";
    for (std::size_t i = 0; i < image.strips.size(); ++i) {
        const Pellix::PlxStrip& strip = image.strips[i];
        // The range includes its last row: start 64 and height 36 print as 64-99. ReadPlx has
        // refused height 0, so the subtraction cannot wrap.
        out << "  strip " << i << ": rows " << strip.start << "-" << strip.start + strip.height - 1
            << ", code tables " << strip.codeTables.size() << " bytes, data " << strip.data.size()
            << " bytes\n";
    }
    out << "  compressed " << CompressedBytes(image) << " bytes, "
        << BitsPerPixel(CompressedBytes(image), image.width, image.height) << "\n";
    std::cout << out.str();
    return kExitOk;
}

} // namespace PellixTool
