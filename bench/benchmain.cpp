// pellix_bench: the suite's decoders as Google Benchmark cases, one per image and decoder
// ("camera.pgm/module-m1", "camera.pgm/png", ...), items per second being pixels per second.
// Images are the arguments left after Google Benchmark's own flags; without any, the corpus camera.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "benchsubject.h"
#include "messages.h"
#include "moduledecode.h"
#include "peers.h"

namespace {

// Registers one benchmark per image and decoder and hands the timing to Google Benchmark. The
// subjects are built first, and the registered cases refer to contenders inside them, so the
// subjects must stay alive until RunSpecifiedBenchmarks has returned. The module session must in
// turn outlast the subjects. A failure during this preparation ends the program with code 1 before
// anything is timed.
std::filesystem::path DefaultImage() {
    const char* shared = std::getenv("PELLIX_SHARED_DIR");
    const std::filesystem::path dir = shared != nullptr && *shared != 0 ? shared : PELLIX_BENCH_SHARED_DIR;
    return dir / "corpus" / "camera.pgm";
}

void Register(Bench::CBenchSubject& subject) {
    const double pixels = double(subject.Image().PixelCount());
    for (Bench::Contender& contender : subject.Contenders()) {
        // Stored bytes are counted as bits: 32768 bytes for 512 x 512 pixels make 1 bit per pixel.
        const double bitsPerPixel = 8.0 * double(contender.storedBytes) / pixels;
        benchmark::RegisterBenchmark((subject.Image().name + "/" + contender.id).c_str(),
                                     [&contender, pixels, bitsPerPixel](benchmark::State& state) {
                                         for (auto _ : state) contender.decode();
                                         state.SetItemsProcessed(state.iterations() * std::int64_t(pixels));
                                         state.counters["bits_per_px"] = bitsPerPixel;
                                         // The rate flag multiplies the pixels by the iterations
                                         // and divides by the time; the invert flag turns that
                                         // into seconds per pixel.
                                         state.counters["time_per_px"] = benchmark::Counter(
                                             pixels, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
                                     })
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Removes the library's own flags from argv, so that what is left after the program name can
    // be taken as image paths.
    benchmark::Initialize(&argc, argv);
    std::vector<std::filesystem::path> images(argv + 1, argv + argc);
    if (images.empty()) images.push_back(DefaultImage());
    std::unique_ptr<Bench::CModuleSession> module; // outlives the subjects, which hold module objects
    std::vector<std::unique_ptr<Bench::CBenchSubject>> subjects;
    try {
        Image::InstallStandalonePellixMessages();
        module = std::make_unique<Bench::CModuleSession>();
        for (const std::string& missing : Bench::MissingPeers())
            std::cerr << "pellix_bench: peer not built in: " << missing << "\n";
        Bench::SubjectOptions options;
        options.peers = true;
        for (const auto& path : images) {
            // Held by pointer so that a subject keeps its address when the vector grows; the cases
            // already registered keep references into it.
            subjects.push_back(std::make_unique<Bench::CBenchSubject>(Bench::LoadImage(path), options));
            Register(*subjects.back());
        }
    } catch (const std::exception& e) {
        std::cerr << "pellix_bench: " << e.what() << "\n";
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    subjects.clear();
    return 0;
}
