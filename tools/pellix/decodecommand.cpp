// pellix decode and pellix info.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "commandline.h"
#include "commands.h"
#include "outputfile.h"
#include "toolerror.h"

namespace PellixTool {

namespace {

Pellix::PlxImage ReadPlxArgument(const std::string& path) {
    std::vector<std::uint8_t> bytes = ReadInputFile(path);
    try {
        return Pellix::ReadPlx(bytes);
    } catch (const Pellix::FormatError& error) {
        throw BadInput(path, error.what());
    }
}

std::string OneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

} // namespace

Messages MessagesFrom(const CommandLine& line) {
    Messages messages;
    messages.quiet = line.Has("-q") || line.Has("--quiet");
    messages.verbose = line.Has("-v");
    return messages;
}

int RunDecode(const std::vector<std::string>& arguments) {
    CommandLine line(
        arguments,
        {"--reference", "-o", "--output", "--threads", "--chunk-size", "--buffer-size", "--module"},
        {"-q", "--quiet", "-v"});
    if (line.Positional().size() != 1) throw UsageError("decode takes one input file");
    std::optional<std::string> output = line.Value("-o") ? line.Value("-o") : line.Value("--output");
    if (!output) throw UsageError("decode needs -o OUT.pgm");
    const Messages messages = MessagesFrom(line);
    DecodeOptions options;
    options.threads = static_cast<std::int32_t>(line.Number("--threads", 0, 1, 1024));
    options.chunkSize = static_cast<std::int32_t>(line.Number("--chunk-size", 65536, 1, INT32_MAX));
    options.bufferSize = static_cast<std::int32_t>(line.Number("--buffer-size", 65536, 1, INT32_MAX));
    options.modulePath = line.Value("--module").value_or("");

    const std::string input = line.Positional().front();
    const auto start = std::chrono::steady_clock::now();
    Pellix::PlxImage image = ReadPlxArgument(input);
    std::optional<Pellix::BilevelImage> mask;
    if (std::optional<std::string> reference = line.Value("--reference")) {
        try {
            mask = Pellix::ReadPbm(ReadInputFile(*reference));
        } catch (const Pellix::FormatError& error) {
            throw BadInput(*reference, error.what());
        }
    }
    Pellix::GreyImage decoded = DecodeThroughModule(image, mask ? &*mask : nullptr, options, input, messages);
    WriteOutputFile(*output, Pellix::WritePgm(decoded));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    messages.Detail("decoded " + input + ": " + std::to_string(image.width) + " x " +
                    std::to_string(image.height) + ", " + std::to_string(image.strips.size()) +
                    " strips, in " + OneDecimal(seconds) + " s");
    return kExitOk;
}

int RunInfo(const std::vector<std::string>& arguments) {
    CommandLine line(arguments, {}, {"-q", "--quiet", "-v"});
    if (line.Positional().size() != 1) throw UsageError("info takes one input file");
    const std::string input = line.Positional().front();
    Pellix::PlxImage image = ReadPlxArgument(input);
    std::ostringstream out;
    std::uint64_t compressed = 0;
    out << input << ": " << image.width << " x " << image.height << ", mode "
        << (image.WithoutReference() ? 1 : 0)
        << (image.WithoutReference() ? " (no reference image)" : " (with reference image)") << ", "
        << image.strips.size() << " strip" << (image.strips.size() == 1 ? "" : "s") << "\n";
    for (std::size_t i = 0; i < image.strips.size(); ++i) {
        const Pellix::PlxStrip& strip = image.strips[i];
        out << "  strip " << i << ": rows " << strip.start << "-" << strip.start + strip.height - 1
            << ", code tables " << strip.codeTables.size() << " bytes, data " << strip.data.size()
            << " bytes\n";
        compressed += strip.codeTables.size() + strip.data.size();
    }
    const double pixels = static_cast<double>(image.width) * image.height;
    out << "  compressed " << compressed << " bytes, "
        << OneDecimal(pixels > 0 ? 8.0 * compressed / pixels : 0.0) << " bits per pixel\n";
    std::cout << out.str();
    return kExitOk;
}

} // namespace PellixTool
