// Tables and JSON of a run.
#include "benchreport.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Bench {

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a new kind
// without a name here. The return after it covers values outside the enumeration.
const char* KindName(ContenderKind kind) {
    switch (kind) {
    case ContenderKind::Module:
        return "module";
    case ContenderKind::Core:
        return "core";
    case ContenderKind::Floor:
        return "floor";
    case ContenderKind::Peer:
        return "peer";
    }
    return "unknown";
}

// Both sides become double before the product, because an int32 product overflows for large
// images: 65536 x 65536 is already 4294967296.
double PixelCount(const ImageResults& image) {
    return double(image.width) * double(image.height);
}

// Stored size as a rate: 250000 bytes for 1000000 pixels give 2 bits per pixel.
double BitsPerPixel(const ImageResults& image, const Contender& contender) {
    return 8.0 * double(contender.storedBytes) / PixelCount(image);
}

// The module decode of the same mode: what "ours" means for the ratio column; -1 when absent.
double OursSeconds(const ImageResults& image, std::int32_t mode) {
    // The first module entry of the mode decides. A run limited to one mode has no module entry
    // for the other, and the -1 then makes the callers show "-" or null in place of a ratio.
    for (std::size_t i = 0; i < image.contenders.size(); ++i)
        if (image.contenders[i].kind == ContenderKind::Module && image.contenders[i].mode == mode)
            return image.timings[i].median;
    return -1;
}

// The format must hold exactly one conversion, for a double. Results longer than 63 characters are
// cut off.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // The cast to unsigned char in this test matters where char is signed: the bytes of a
            // UTF-8 name from 0x80 up would be negative there and count as control characters. An
            // escape is six characters and the terminator, so it fits in eight.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// A negative value is this report's sign for "not known" and becomes null; zero is a real value
// and stays a number.
std::string NumberOrNull(double value) {
    return value >= 0 ? Number(value) : std::string("null");
}

std::string Megahertz(double hz) {
    return Format("%.1f MHz", hz / 1e6);
}

// The counts go out as they are, so an unmeasured peak_bytes or band_attempt_allocations appears
// in the JSON as -1, not as null.
void WriteFootprint(std::ostream& out, const DecodeFootprint& f) {
    out << "{\"peak_blocks\": " << f.peakBlocks << ", \"peak_bytes\": " << f.peakBytes
        << ", \"construction_allocations\": " << f.constructionAllocations
        << ", \"decoding_allocations\": " << f.decodingAllocations
        << ", \"band_attempt_allocations\": " << f.bandAttemptAllocations << ", \"bands\": " << f.bands
        << "}";
}

// Writes one contender's object without a comma or line break after it; WriteJson adds those,
// since only it knows whether another follows.
void WriteResult(std::ostream& out, const ImageResults& image, std::size_t i) {
    const Contender& c = image.contenders[i];
    const Timing& t = image.timings[i];
    // Every contender is compared with the module decode of its own mode. A median of 0.03 s
    // against the module's 0.02 s gives 1.5, so values above 1 are slower; the module's own entry
    // gives 1.
    const double ours = OursSeconds(image, c.mode);
    out << "        {\"id\": " << Quoted(c.id) << ", \"label\": " << Quoted(c.label)
        << ", \"kind\": " << Quoted(KindName(c.kind)) << ", \"mode\": " << c.mode
        << ", \"form\": " << Quoted(c.form) << ", \"stored_bytes\": " << c.storedBytes
        << ", \"bits_per_pixel\": " << Number(BitsPerPixel(image, c))
        << ", \"decodes_per_sample\": " << t.decodesPerSample << ", \"median_s\": " << Number(t.median)
        << ", \"min_s\": " << Number(t.minimum) << ", \"max_s\": " << Number(t.maximum)
        << ", \"mp_per_s\": " << Number(MegapixelsPerSecond(image, t))
        << ", \"ns_per_pixel\": " << Number(NanosecondsPerPixel(image, t))
        << ", \"cycles_per_pixel\": " << NumberOrNull(CyclesPerPixel(image, t))
        << ", \"tsc_cycles_per_pixel\": "
        << NumberOrNull(image.tscHz > 0 ? t.median * image.tscHz / PixelCount(image) : -1)
        << ", \"time_vs_ours\": " << (ours > 0 ? Number(t.median / ours) : std::string("null"))
        << ", \"samples_s\": [";
    for (std::size_t s = 0; s < t.secondsPerDecode.size(); ++s)
        out << (s ? ", " : "") << Number(t.secondsPerDecode[s]);
    out << "], \"footprint\": ";
    if (c.footprint)
        WriteFootprint(out, *c.footprint);
    else
        out << "null";
    out << "}";
}

} // namespace

// With 2000000 pixels and a median of 0.02 s this gives 100 MP/s, and NanosecondsPerPixel gives
// 10.
double MegapixelsPerSecond(const ImageResults& image, const Timing& timing) {
    return PixelCount(image) / timing.median / 1e6;
}

double NanosecondsPerPixel(const ImageResults& image, const Timing& timing) {
    return timing.median * 1e9 / PixelCount(image);
}

// The mean when both readings are known: 3.0 and 2.8 GHz give 2.9. If only one is positive, max
// picks it; if neither is, the result is not positive and callers treat the clock as unknown.
double ClockHz(const ImageResults& image) {
    if (image.clockBeforeHz > 0 && image.clockAfterHz > 0)
        return (image.clockBeforeHz + image.clockAfterHz) / 2;
    return std::max(image.clockBeforeHz, image.clockAfterHz);
}

// Seconds times clock rate, spread over the pixels: 0.02 s at 3 GHz for 2000000 pixels is 30
// cycles each. An unknown clock gives -1, shown as "-" in the table and null in the JSON.
double CyclesPerPixel(const ImageResults& image, const Timing& timing) {
    const double hz = ClockHz(image);
    return hz > 0 ? timing.median * hz / PixelCount(image) : -1;
}

// The remark about measuring before and after each image depends on clockKind being exactly "core
// clock", so a change to that text must be made here too.
void PrintMachine(std::ostream& out, const MachineInfo& machine, const RunSettings& settings) {
    out << "machine:  " << machine.processor << ", " << machine.logicalCpus << " logical CPUs, "
        << machine.system << "\ncompiler: " << machine.compiler << ", " << machine.buildType << " ("
        << machine.flags << ")"
        << "\nclock:    cycles per pixel in cycles of the " << machine.clockKind << ", "
        << (machine.clockHz > 0 ? Megahertz(machine.clockHz) : "unknown") << " (" << machine.clockSource
        << ")" << (machine.clockKind == "core clock" ? ", measured again before and after each image" : "")
        << (machine.tscHz > 0 ? "; time-stamp counter " + Megahertz(machine.tscHz) : std::string())
        << "\nallocator: " << Format("%.1f", machine.allocatorPairNs)
        << " ns per framework block (doAlloc and doFree)\nrun:      " << settings.repetitions
        << " interleaved repetitions of samples of at least " << Format("%.0f", settings.sampleSeconds * 1000)
        << " ms, medians; single thread, in memory\n";
    if (settings.peers && !settings.missingPeers.empty()) {
        out << "peers missing from this build:";
        for (const std::string& name : settings.missingPeers) out << " " << name << ";";
        out << " install them and configure again\n";
    }
}

void PrintImageTable(std::ostream& out, const ImageResults& image, const MachineInfo& machine) {
    out << "\n"
        << image.name << ": " << image.width << " x " << image.height << " ("
        << Format("%.3f", PixelCount(image) / 1e6) << " MP); peers store the mode " << image.peerMode
        << " quantised image\n";
    if (ClockHz(image) > 0)
        out << "  cyc/px: cycles of the " << machine.clockKind << " at " << Megahertz(ClockHz(image)) << " ("
            << Megahertz(image.clockBeforeHz) << " before this image, " << Megahertz(image.clockAfterHz)
            << " after)\n";
    char line[256];
    // These widths must stay in step with the row format below. The spread column is 7 wide here
    // and 6 plus the percent sign there.
    std::snprintf(line, sizeof line, "  %-52s %9s %8s %8s %8s %7s %9s\n", "decoder", "MP/s", "ns/px",
                  "cyc/px", "bits/px", "spread", "time/ours");
    out << line;
    for (std::size_t i = 0; i < image.contenders.size(); ++i) {
        const Contender& c = image.contenders[i];
        const Timing& t = image.timings[i];
        const double ours = OursSeconds(image, c.mode);
        // Half the range of the samples as a percentage of the median: 0.018 to 0.022 s around
        // 0.020 s is 10 %. A zero median would divide by zero, so it shows 0.
        const double spread = t.median > 0 ? (t.maximum - t.minimum) / 2 / t.median * 100 : 0;
        // Cycles and ratio are passed as text so that "-" can stand for an unknown value. The
        // strings made by Format live until the end of this full expression, so their c_str()
        // pointers are valid during the call but must not be kept after it.
        std::snprintf(line, sizeof line, "  %-52s %9.1f %8.2f %8s %8.3f %6.1f%% %9s\n", c.label.c_str(),
                      MegapixelsPerSecond(image, t), NanosecondsPerPixel(image, t),
                      CyclesPerPixel(image, t) >= 0 ? Format("%.2f", CyclesPerPixel(image, t)).c_str() : "-",
                      BitsPerPixel(image, c), spread,
                      ours > 0 ? Format("%.2f", t.median / ours).c_str() : "-");
        out << line;
    }
    for (const Contender& c : image.contenders) {
        if (!c.footprint) continue;
        const DecodeFootprint& f = *c.footprint;
        out << "  memory, " << c.label << ": peak " << f.peakBlocks << " framework blocks";
        // Without a byte count (-1) the line gives blocks only.
        if (f.peakBytes >= 0) out << ", " << f.peakBytes << " bytes";
        out << "; doAlloc calls: " << f.constructionAllocations << " in construction, "
            << f.decodingAllocations << " while decoding " << f.bands << " bands";
        // This count is a part of the decoding calls, not an addition to them; -1 means it was not
        // taken, and the split is left out.
        if (f.bandAttemptAllocations >= 0)
            out << " (" << f.bandAttemptAllocations << " in band attempts, the rest in code rebuilds)";
        out << "\n";
    }
    for (const Contender& c : image.contenders)
        if (c.kind == ContenderKind::Peer) out << "  " << c.label << ": " << c.form << "\n";
}

void WriteJson(const std::filesystem::path& path, const MachineInfo& machine, const RunSettings& settings,
               const std::vector<ImageResults>& images) {
    // The whole text is built in memory first, so an existing file at path is not truncated until
    // the new content is complete.
    std::ostringstream out;
    out << "{\n  \"machine\": {\"processor\": " << Quoted(machine.processor)
        << ", \"logical_cpus\": " << machine.logicalCpus << ", \"system\": " << Quoted(machine.system)
        << ", \"compiler\": " << Quoted(machine.compiler) << ", \"build_type\": " << Quoted(machine.buildType)
        << ", \"flags\": " << Quoted(machine.flags) << ", \"clock_hz\": " << Number(machine.clockHz)
        << ", \"clock_kind\": " << Quoted(machine.clockKind)
        << ", \"clock_source\": " << Quoted(machine.clockSource) << ", \"tsc_hz\": " << Number(machine.tscHz)
        << ", \"allocator_pair_ns\": " << Number(machine.allocatorPairNs) << "},\n";
    out << "  \"settings\": {\"repetitions\": " << settings.repetitions
        << ", \"sample_seconds\": " << Number(settings.sampleSeconds)
        << ", \"peers\": " << (settings.peers ? "true" : "false") << ", \"missing_peers\": [";
    for (std::size_t i = 0; i < settings.missingPeers.size(); ++i)
        out << (i ? ", " : "") << Quoted(settings.missingPeers[i]);
    out << "]},\n  \"images\": [\n";
    // JSON allows no comma after the last element, so both loops look ahead with + 1 before
    // choosing the separator.
    for (std::size_t m = 0; m < images.size(); ++m) {
        const ImageResults& image = images[m];
        out << "    {\"name\": " << Quoted(image.name) << ", \"width\": " << image.width
            << ", \"height\": " << image.height << ", \"peer_mode\": " << image.peerMode
            << ", \"clock_hz\": " << Number(ClockHz(image))
            << ", \"clock_before_hz\": " << Number(image.clockBeforeHz)
            << ", \"clock_after_hz\": " << Number(image.clockAfterHz) << ", \"results\": [\n";
        for (std::size_t i = 0; i < image.contenders.size(); ++i) {
            WriteResult(out, image, i);
            out << (i + 1 < image.contenders.size() ? ",\n" : "\n");
        }
        out << "    ]}" << (m + 1 < images.size() ? ",\n" : "\n");
    }
    out << "  ]\n}\n";
    // A bare file name has an empty parent path; "." stands in for it so that create_directories
    // gets a real directory. Missing parent directories are made.
    std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file << out.str();
    // A file that could not be opened leaves the stream failed, so this one test covers that as
    // well as a failed write. RunBench turns the exception into a message and a return of 1.
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

} // namespace Bench
