// pellix_bench_cases: the decode of PLX files through the loaded module, timed with the C runtime and
// the C++ library's headers alone, so that every build runs it: the Microsoft-ABI one, whose C++
// library has no compiled part (no streams, no threads, no clocks), builds no more than this.
//   pellix_bench_cases FOLDER NAME... [--repetitions N] [--sample-ms N]
// FOLDER holds NAME.plx (container 1), NAME.pbm (its reference image; any of its size for a mode-1
// image) and NAME.pgm, the image it decodes to. Each NAME is decoded once and checked byte for byte, then
// timed: every strip in turn through ISimpleCodec, the data in one chunk (a buffer made once), the rows
// straight into one image, the reference image made once beforehand. Prints one line per NAME, "NAME SECONDS"
// (the median of the repetitions, each the mean decode of a sample of at least --sample-ms), and exits 1 when
// a NAME does not decode.
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#else
#include <dlfcn.h>
#include <time.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bytebuffer.h"
#include "classfactory.h"
#include "quarto/errors.h"
#include "referenceimage.h"
#include "stripdecoder.h"
#include "vectorfiles.h"
#include "vectorrequest.h"

namespace {

double Now() {
#if defined(_WIN32)
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return double(count.QuadPart) / double(frequency.QuadPart);
#else
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
#endif
}

// Loads the module beside this program for the program's life; false when the system cannot.
bool LoadModuleBeside(const char* program) {
    std::string folder = program;
    const std::size_t slash = folder.find_last_of("\\/");
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
#if defined(_WIN32)
    const std::string path = folder + "\\Image.Codec.PellixLossless.dll";
    return LoadLibraryA(path.c_str()) != nullptr;
#else
    const std::string path = folder + "/Image.Codec.PellixLossless.so";
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) != nullptr;
#endif
}

// One image set up for decoding: its strips' requests, the reference image and the rows.
struct CCase {
    AbiTest::VectorCase entry;
    Qto::CPtr<Host::CReferenceImage> reference;
    std::vector<Qto::CPtr<Host::CByteBuffer>> data; // each strip's data in one buffer, made once
    std::vector<std::uint8_t> pixels;

    // Every strip through a fresh decoder into `pixels`; false when one does not decode completely.
    bool Decode(Image::IPellixLosslessServices& services) {
        for (std::size_t i = 0; i < entry.strips.size(); ++i) {
            const AbiTest::VectorStrip& strip = entry.strips[i];
            Host::StripRequest request = AbiTest::StripRequestFor(entry, strip, reference.Get());
            request.dataBuffer = data[i].Get();
            request.bufferSize = entry.width * strip.height;
            Qto::CPtr<Image::IPellixLosslessParams> params = Host::CreateParams();
            if (!params) return false;
            const Host::StripOutcome outcome = Host::DecodeStripInto(
                services, *params, request,
                Host::RowTarget{pixels.data() + std::size_t(strip.start) * std::size_t(entry.width),
                                entry.width});
            if (!outcome.IsComplete()) {
                std::fprintf(stderr, "pellix_bench_cases: %s: %s\n", entry.name.c_str(),
                             outcome.Problem().c_str());
                return false;
            }
        }
        return true;
    }
};

// The median over `repetitions` samples of the seconds one decode takes.
double TimeDecode(CCase& image, Image::IPellixLosslessServices& services, int repetitions,
                  double sampleSeconds) {
    std::vector<double> samples;
    for (int r = 0; r < repetitions; ++r) {
        int decodes = 0;
        const double start = Now();
        double elapsed = 0;
        do {
            image.Decode(services);
            ++decodes;
            elapsed = Now() - start;
        } while (elapsed < sampleSeconds);
        samples.push_back(elapsed / decodes);
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> names;
    std::string folder;
    int repetitions = 9;
    double sampleSeconds = 0.05;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--repetitions" && i + 1 < argc) {
            repetitions = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--sample-ms" && i + 1 < argc) {
            sampleSeconds = std::atof(argv[++i]) / 1000;
        } else if (folder.empty()) {
            folder = argument;
        } else {
            names.push_back(argument);
        }
    }
    if (names.empty()) {
        std::fprintf(stderr, "usage: pellix_bench_cases FOLDER NAME... [--repetitions N] [--sample-ms N]\n");
        return 2;
    }
    if (!LoadModuleBeside(argv[0])) {
        std::fprintf(stderr, "pellix_bench_cases: the module beside the program cannot be loaded\n");
        return 1;
    }
    Qto::CPtr<Image::IPellixLosslessServices> services = Host::CreateServices();
    if (!services) {
        std::fprintf(stderr, "pellix_bench_cases: the module registers no services\n");
        return 1;
    }
    int failed = 0;
    for (const std::string& name : names) {
        CCase image;
        std::string problem;
        if (!AbiTest::ReadCase(folder, name, image.entry, problem)) {
            std::fprintf(stderr, "pellix_bench_cases: %s: %s\n", name.c_str(), problem.c_str());
            ++failed;
            continue;
        }
        const AbiTest::VectorCase& entry = image.entry;
        image.reference = Host::CReferenceImage::FromPackedRows(entry.width, entry.height,
                                                                entry.maskRows.data(), entry.maskBytesPerRow);
        for (const AbiTest::VectorStrip& strip : entry.strips)
            image.data.push_back(Host::CByteBuffer::Copy(strip.data));
        image.pixels.assign(entry.expected.size(), 0);
        if (!image.Decode(*services) || image.pixels != entry.expected) {
            std::fprintf(stderr, "pellix_bench_cases: %s does not decode to %s.pgm\n", name.c_str(),
                         name.c_str());
            ++failed;
            continue;
        }
        std::printf("%s %.9f\n", name.c_str(), TimeDecode(image, *services, repetitions, sampleSeconds));
        std::fflush(stdout);
    }
    return failed == 0 ? 0 : 1;
}
