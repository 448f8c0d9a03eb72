// pellix_bench_strips: how the decode of a PLX image of several strips scales with threads, the decode
// alone (from memory to memory, through the loaded module, as the pellix tool shares out its strips),
// and each strip's own single-thread time. scripts/strip_scaling.py runs it beside the tool.
//   pellix_bench_strips IN.plx [--reference MASK.pbm] [--threads N,N,...] [--repetitions N]
//                       [--sample-ms N] [--expect OUT.pgm] [--module PATH] [--json PATH] [--first]
//                       [--whole-only]
// --threads 0 stands for one thread per logical CPU, the tool's default. The repeated decodes go
// straight into an image made once. With --first the program times only the first decode of the
// process, on the first thread count, as the tool's one decode runs: into row slots on a fresh heap,
// whose pages are touched for the first time; it prints the seconds. --whole-only leaves out each
// strip's own time (for a profile of the whole decode alone).
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "benchrunner.h"
#include "messages.h"
#include "moduledecode.h"
#include "paralleldecode.h"
#include "processheap.h"

namespace {

struct Options {
    std::string plx;
    std::string reference;
    std::vector<std::int32_t> threads{1, 2, 4, 0};
    std::int32_t repetitions = 9;
    double sampleSeconds = 0.05;
    std::string expect;
    std::string module;
    std::string json;
    bool first = false;
    bool wholeOnly = false;
};

// An empty item, as in "1,,2", makes std::stoi throw, and the count of characters used refuses
// "4x", which std::stoi alone would read as 4. Counts run from 0 to 1024.
std::vector<std::int32_t> ParseThreads(const std::string& text) {
    std::vector<std::int32_t> threads;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        std::size_t used = 0;
        const int value = std::stoi(item, &used);
        if (used != item.size() || value < 0 || value > 1024) throw std::invalid_argument(item);
        threads.push_back(value);
    }
    // An empty text yields no item at all. The list must have an entry, because TimeFirstDecode
    // and PrintTable use its first one.
    if (threads.empty()) throw std::invalid_argument(text);
    return threads;
}

// An option with a value.
void SetOption(Options& options, const std::string& name, const std::string& value) {
    if (name == "--reference") {
        options.reference = value;
    } else if (name == "--threads") {
        options.threads = ParseThreads(value);
    } else if (name == "--repetitions") {
        options.repetitions = std::stoi(value);
    } else if (name == "--sample-ms") {
        // Milliseconds to seconds: 50 becomes 0.05.
        options.sampleSeconds = std::stod(value) / 1000;
    } else if (name == "--expect") {
        options.expect = value;
    } else if (name == "--module") {
        options.module = value;
    } else if (name == "--json") {
        options.json = value;
    } else {
        throw std::invalid_argument(name);
    }
}

Options ParseOptions(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--first" || argument == "--whole-only") {
            (argument == "--first" ? options.first : options.wholeOnly) = true;
            continue;
        }
        if (argument.rfind("--", 0) != 0) {
            if (!options.plx.empty()) throw std::invalid_argument("one PLX file only");
            options.plx = argument;
            continue;
        }
        if (i + 1 >= arguments.size()) throw std::invalid_argument(argument + " needs a value");
        const std::string& value = arguments[++i];
        try {
            SetOption(options, argument, value);
        } catch (const std::logic_error&) { // what std::stoi, std::stod and SetOption throw
            throw std::invalid_argument("bad or unknown option " + argument + " " + value);
        }
    }
    if (options.plx.empty()) throw std::invalid_argument("no PLX file given");
    if (options.repetitions < 1) throw std::invalid_argument("--repetitions takes 1 or more");
    return options;
}

// Nine significant digits at most, without trailing zeros; very small values take an exponent,
// which JSON accepts too.
std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string Samples(const Bench::Timing& timing) {
    std::string text = "[";
    for (std::size_t i = 0; i < timing.secondsPerDecode.size(); ++i)
        text += (i ? ", " : "") + Number(timing.secondsPerDecode[i]);
    return text + "]";
}

// MeasureInterleaved uses only the decode function; the label, form and stored size stay at their
// empty defaults, as this program prints none of them.
Bench::Contender Timed(std::string id, std::function<void()> decode) {
    Bench::Contender contender{};
    contender.id = std::move(id);
    contender.kind = Bench::ContenderKind::Module;
    contender.decode = std::move(decode);
    return contender;
}

// The whole image per thread count, then each strip alone on one thread; all interleaved.
std::vector<Bench::Contender> Contenders(Bench::CParallelStripDecode& decode, const Options& options) {
    std::vector<Bench::Contender> contenders;
    for (std::int32_t threads : options.threads)
        contenders.push_back(
            Timed("threads-" + std::to_string(threads), [&decode, threads] { decode.Decode(threads); }));
    for (std::size_t i = 0; !options.wholeOnly && i < decode.Image().strips.size(); ++i)
        contenders.push_back(Timed("strip-" + std::to_string(i), [&decode, i] { decode.DecodeStrip(i); }));
    return contenders;
}

// The first decode of the process, timed, then checked.
void TimeFirstDecode(Bench::CParallelStripDecode& decode, const Options& options) {
    const auto start = std::chrono::steady_clock::now();
    decode.DecodeThroughSlots(options.threads.front());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!options.expect.empty() && Pellix::ReadPgmFile(options.expect).pixels != decode.Pixels())
        throw std::runtime_error("the decoded image is not " + options.expect);
    std::cout << Number(seconds) << "\n";
}

// Every thread count must give the same image, and that image the expected one when there is one.
void CheckOutputs(Bench::CParallelStripDecode& decode, const Options& options) {
    decode.Decode(1);
    // A copy of its own, so that the later decodes are compared with the single-thread result and
    // not with themselves.
    const std::vector<std::uint8_t> single = decode.Pixels();
    if (!options.expect.empty() && Pellix::ReadPgmFile(options.expect).pixels != single)
        throw std::runtime_error("the decoded image is not " + options.expect);
    for (std::int32_t threads : options.threads) {
        decode.Decode(threads);
        if (decode.Pixels() != single)
            throw std::runtime_error(std::to_string(threads) + " threads decode another image than 1 thread");
    }
}

// The speed-up is taken against the first thread count in the list, which need not be 1: with
// medians of 40 ms and 12.5 ms the second line shows 3.2, and a list that starts with 4 has 4
// threads as its base.
void PrintTable(const Bench::CParallelStripDecode& decode, const Options& options,
                const std::vector<Bench::Timing>& timings) {
    const Pellix::PlxImage& image = decode.Image();
    std::cout << options.plx << ": " << image.width << " x " << image.height << ", mode "
              << (image.WithoutReference() ? 1 : 0) << ", " << image.strips.size() << " strips; "
              << std::thread::hardware_concurrency() << " logical CPUs\n";
    for (std::size_t t = 0; t < options.threads.size(); ++t) {
        const std::int32_t threads = options.threads[t];
        std::cout << "  threads " << (threads ? std::to_string(threads) : "all") << " ("
                  << decode.WorkersFor(threads) << " workers): " << Number(timings[t].median * 1e3)
                  << " ms, speed-up " << Number(timings.front().median / timings[t].median) << "\n";
    }
}

void WriteJson(const Bench::CParallelStripDecode& decode, const Options& options,
               const std::vector<Bench::Timing>& timings) {
    const Pellix::PlxImage& image = decode.Image();
    std::ofstream out(options.json);
    out << "{\"width\": " << image.width << ", \"height\": " << image.height
        << ", \"mode\": " << (image.WithoutReference() ? 1 : 0)
        << ", \"logical_cpus\": " << std::thread::hardware_concurrency()
        << ", \"repetitions\": " << options.repetitions << ",\n \"threads\": [";
    for (std::size_t t = 0; t < options.threads.size(); ++t)
        out << (t ? ",\n  " : "\n  ") << "{\"threads\": " << options.threads[t]
            << ", \"workers\": " << decode.WorkersFor(options.threads[t])
            << ", \"median_s\": " << Number(timings[t].median) << ", \"samples_s\": " << Samples(timings[t])
            << "}";
    out << "],\n \"strips\": [";
    for (std::size_t i = 0; !options.wholeOnly && i < image.strips.size(); ++i)
        out << (i ? ",\n  " : "\n  ") << "{\"start\": " << image.strips[i].start
            << ", \"height\": " << image.strips[i].height
            << ", \"median_s\": " << Number(timings[options.threads.size() + i].median) << "}";
    out << "]}\n";
    if (!out) throw std::runtime_error("cannot write " + options.json);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "pellix_bench_strips: " << e.what()
                  << "\nusage: pellix_bench_strips IN.plx [--reference MASK.pbm] [--threads N,N,...]"
                     " [--repetitions N] [--sample-ms N] [--expect OUT.pgm] [--module PATH] [--json PATH]"
                     " [--first] [--whole-only]\n";
        return 2;
    }
    Host::PrepareHeapForThreads(); // as the tool does
    try {
        Image::InstallStandalonePellixMessages();
        const Bench::CModuleSession module(options.module);
        Pellix::BilevelImage mask;
        if (!options.reference.empty()) mask = Pellix::ReadPbmFile(options.reference);
        Bench::CParallelStripDecode decode(Pellix::ReadPlxFile(options.plx),
                                           options.reference.empty() ? nullptr : &mask);
        if (options.first) {
            TimeFirstDecode(decode, options);
            return 0;
        }
        CheckOutputs(decode, options);
        std::vector<Bench::Contender> contenders = Contenders(decode, options);
        const std::vector<Bench::Timing> timings =
            Bench::MeasureInterleaved(contenders, {options.repetitions, options.sampleSeconds});
        PrintTable(decode, options, timings);
        if (!options.json.empty()) WriteJson(decode, options, timings);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "pellix_bench_strips: " << e.what() << "\n";
        return 1;
    }
}
