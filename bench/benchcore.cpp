// The suite's driver: arguments, subjects, timing, tables and JSON.
#include "benchcore.h"

#include <exception>
#include <stdexcept>

#include "benchreport.h"
#include "benchrunner.h"
#include "benchsubject.h"
#include "machine.h"
#include "messages.h"
#include "moduledecode.h"
#include "peers.h"

namespace Bench {

namespace {

// The whole text must be the number: stod stops at the first character it cannot use, so "9x"
// gives used = 1 against a size of 2 and fails. Text with no number makes stod throw, which also
// ends as false, and NaN fails the comparisons. value may be overwritten even when the answer is
// false.
bool ParseNumber(const std::string& text, double low, double high, double& value) {
    try {
        std::size_t used = 0;
        value = std::stod(text, &used);
        return used == text.size() && value >= low && value <= high;
    } catch (const std::exception&) {
        return false;
    }
}

bool Reject(std::string& error, std::string reason) {
    error = std::move(reason);
    return false;
}

SubjectOptions SubjectOptionsOf(const BenchOptions& options) {
    SubjectOptions subjectOptions;
    if (options.mode) subjectOptions.modes = {*options.mode};
    subjectOptions.core = options.core;
    subjectOptions.floor = options.floor;
    const std::string& id = options.profileId;
    const bool profilesOurs =
        id.rfind("module", 0) == 0 || id.rfind("core", 0) == 0 || id.rfind("floor", 0) == 0;
    // A profile id outside our three families is taken to name a peer, so the peers are built in
    // even without --peers; otherwise ProfileImage could not find it. With "core-m1" they stay out
    // unless asked for.
    subjectOptions.peers = options.peers || (!id.empty() && !profilesOurs);
    return subjectOptions;
}

void ProfileImage(const std::filesystem::path& path, const BenchOptions& options, std::ostream& out) {
    CBenchSubject subject(LoadImage(path), SubjectOptionsOf(options));
    std::string ids;
    for (const Contender& contender : subject.Contenders()) {
        if (contender.id == options.profileId) {
            RunDecodesForProfile(contender, options.profileDecodes);
            out << "profiled " << options.profileDecodes << " decodes of " << contender.label << " on "
                << subject.Image().name << " (" << subject.Image().PixelCount() << " pixels each)\n";
            return;
        }
        ids += " " + contender.id;
    }
    // Reached only when no id matched. Each entry in ids brings its own leading space, so the list
    // follows the colon directly; RunBench prints the text and returns 1.
    throw std::runtime_error("no decoder " + options.profileId + " to profile; there are:" + ids);
}

// Times one image's contenders and copies out what the reports need, since the subject is
// destroyed on return. timings[i] belongs to contenders[i]: the table and the JSON pair them by
// index, so neither may be reordered or filtered alone.
ImageResults MeasureImage(const std::filesystem::path& path, const BenchOptions& options,
                          const MachineInfo& machine) {
    CBenchSubject subject(LoadImage(path), SubjectOptionsOf(options));
    ImageResults results;
    results.name = subject.Image().name;
    results.width = subject.Image().width;
    results.height = subject.Image().height;
    results.peerMode = subject.PeerMode();
    results.tscHz = machine.tscHz;
    // The clock is read on both sides of the timing because it can drift meanwhile; ClockHz
    // averages the two readings for the cycles per pixel.
    results.clockBeforeHz = CurrentClockHz(machine);
    results.timings =
        MeasureInterleaved(subject.Contenders(), RunnerOptions{options.repetitions, options.sampleSeconds});
    results.clockAfterHz = CurrentClockHz(machine);
    results.contenders = subject.Contenders();
    for (auto& contender : results.contenders) contender.decode = nullptr; // the subject goes now
    return results;
}

} // namespace

const char* BenchUsage() {
    return "IN.pgm... [--mode 0|1] [--peers] [--repetitions N] [--sample-ms N] [--no-core] [--no-floor]"
           " [--module PATH] [--json PATH] [--profile ID [--profile-decodes N]]";
}

// Options are stored as they are read, so after false they may be partly changed. Each value is
// consumed with ++i, which also keeps the loop from taking it for an image.
bool ParseBenchArguments(const std::vector<std::string>& arguments, BenchOptions& options,
                         std::string& error) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An option that needs a value but stands last fails its own branch and falls through to
        // the "--" branch, which rejects it as incomplete.
        const bool hasValue = i + 1 < arguments.size();
        double number = 0;
        if (argument == "--peers") {
            options.peers = true;
        } else if (argument == "--no-core") {
            options.core = false;
        } else if (argument == "--no-floor") {
            options.floor = false;
        } else if (argument == "--mode" && hasValue) {
            const std::string& value = arguments[++i];
            if (value != "0" && value != "1") return Reject(error, "--mode takes 0 or 1");
            options.mode = value == "0" ? 0 : 1;
        } else if (argument == "--repetitions" && hasValue) {
            // The range test comes first, so the cast to int32 cannot overflow; the comparison
            // with the cast value then rejects fractions such as 2.5.
            if (!ParseNumber(arguments[++i], 1, 1000, number) || number != std::int32_t(number))
                return Reject(error, "--repetitions takes a whole number from 1 to 1000");
            options.repetitions = std::int32_t(number);
        } else if (argument == "--sample-ms" && hasValue) {
            if (!ParseNumber(arguments[++i], 0, 60000, number))
                return Reject(error, "--sample-ms takes 0 to 60000");
            options.sampleSeconds = number / 1000;
        } else if (argument == "--module" && hasValue) {
            options.modulePath = arguments[++i];
        } else if (argument == "--profile" && hasValue) {
            options.profileId = arguments[++i];
        } else if (argument == "--profile-decodes" && hasValue) {
            if (!ParseNumber(arguments[++i], 1, 1e6, number) || number != std::int32_t(number))
                return Reject(error, "--profile-decodes takes a whole number from 1 to 1000000");
            options.profileDecodes = std::int32_t(number);
        } else if (argument == "--json" && hasValue) {
            options.jsonPath = arguments[++i];
        } else if (argument.rfind("--", 0) == 0) {
            return Reject(error, "unknown or incomplete option " + argument);
        } else {
            options.images.emplace_back(argument);
        }
    }
    if (options.images.empty()) return Reject(error, "no image given");
    return true;
}

[[gnu::noinline]] void RunDecodesForProfile(const Contender& contender, std::int32_t decodes) {
    for (std::int32_t i = 0; i < decodes; ++i) contender.decode();
}

int RunBench(const BenchOptions& options, std::ostream& out, std::ostream& err) {
    try {
        Image::InstallStandalonePellixMessages(); // for the core path's reports and check failures
        const CModuleSession module(options.modulePath);
        // Profiling replaces the timed run: it prints no machine description or table and writes
        // no JSON.
        if (!options.profileId.empty()) {
            for (const auto& path : options.images) ProfileImage(path, options, out);
            return 0;
        }
        const MachineInfo machine = DescribeMachine();
        RunSettings settings{options.repetitions, options.sampleSeconds, options.peers, MissingPeers()};
        PrintMachine(out, machine, settings);
        // PrintMachine has already put these names in the report; this repeats them on err. The
        // run goes on without those peers.
        if (options.peers && !settings.missingPeers.empty()) {
            err << "bench: peers not built in:";
            for (const std::string& name : settings.missingPeers) err << " " << name << ";";
            err << "\n";
        }
        std::vector<ImageResults> images;
        for (const auto& path : options.images) {
            // Each table is printed and flushed as soon as its image is done, so a failure on a
            // later image leaves the earlier tables in place. The JSON is written only after the
            // last image, so such a failure leaves it unwritten.
            images.push_back(MeasureImage(path, options, machine));
            PrintImageTable(out, images.back(), machine);
            out.flush();
        }
        if (!options.jsonPath.empty()) WriteJson(options.jsonPath, machine, settings, images);
        return 0;
    } catch (const std::exception& e) {
        err << "bench: " << e.what() << "\n";
        return 1;
    }
}

} // namespace Bench
