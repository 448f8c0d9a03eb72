// pellix_bench_chunking: what the size of the pushed chunks costs. Each case's strip is decoded through
// the decoder object (from memory to memory, pulling into 64 KiB buffers, never beyond the strip, after every
// push) in one chunk and in chunks of 1 B, 97 B, 4 KiB and 64 KiB; the table gives each time and its ratio to
// the one-chunk time (the same bytes, so the ratio per byte). A decode that runs past the time limit stops
// there and gives a lower bound of its ratio from the part it got through.
//   pellix_bench_chunking [--corpus DIR] [--limit-seconds S] [--repetitions N]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchimage.h"
#include "bytebuffer.h"
#include "encoder/stripencoder.h"
#include "messages.h"
#include "pellixlosslessparams.h"
#include "pellixlosslessservices.h"
#include "referenceimage.h"
#include "reportsink.h"
#include "toolset/isimplecodec.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ChunkCase {
    std::string name;
    bool withoutReference = true;
    std::int32_t width = 0;
    std::int32_t rows = 0;
    std::vector<std::vector<std::int32_t>> runLists; // per row, without end marks (mode 0)
    Pellix::EncodedStrip strip;
};

// Levels that wander slowly with a little noise: the picture of a wide band of a photograph.
std::vector<std::uint8_t> WanderingLevels(std::int32_t width, std::int32_t rows, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> levels(static_cast<std::size_t>(width) * rows);
    std::int32_t level = 32;
    for (std::uint8_t& value : levels) {
        level = std::clamp(level + static_cast<std::int32_t>(random() % 5) - 2, 0, 63);
        value = static_cast<std::uint8_t>(level);
    }
    return levels;
}

std::vector<std::uint8_t> NoiseLevels(std::int32_t width, std::int32_t rows, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> levels(static_cast<std::size_t>(width) * rows);
    for (std::uint8_t& value : levels) value = static_cast<std::uint8_t>(random() % 64);
    return levels;
}

ChunkCase ModeOneCase(std::string name, std::int32_t width, std::int32_t rows,
                      std::vector<std::uint8_t> levels) {
    ChunkCase c{std::move(name), true, width, rows, {}, {}};
    c.runLists.resize(static_cast<std::size_t>(rows));
    c.strip = Pellix::EncodeStripWithoutReference(levels, width, rows);
    return c;
}

std::optional<ChunkCase> PageCase(const std::filesystem::path& corpus) {
    const std::filesystem::path path = corpus / "doc-text.pgm";
    if (!std::filesystem::exists(path)) return std::nullopt;
    const Bench::BenchImage image = Bench::LoadImage(path);
    ChunkCase c{"mode-0 page (doc-text, " + std::to_string(image.width) + " x " +
                    std::to_string(image.height) + ")",
                false,
                image.width,
                image.height,
                {},
                {}};
    c.strip = Pellix::EncodeStripWithReference(image.levels[0], image.width, image.height, image.runLists);
    for (std::vector<std::int32_t> list : image.runLists) {
        list.pop_back(); // the row source adds the end mark
        c.runLists.push_back(std::move(list));
    }
    return c;
}

struct DecodeResult {
    double seconds = 0;
    std::int64_t pushed = 0; // bytes pushed before the end or the time limit
    bool complete = false;
    std::vector<std::uint8_t> rows;
};

Qto::CPtr<Image::ISimpleCodec> CreateDecoder(const ChunkCase& c, Qto::CPtr<Host::CReportSink>& sink) {
    Qto::CPtr<Image::CPellixLosslessParams> params(new Image::CPellixLosslessParams());
    params->SetWidth(c.width);
    params->SetAttributes(1u, c.withoutReference ? 1u : 0u);
    params->SetStripStart(0);
    params->SetStripHeight(c.rows);
    params->SetReferenceImage(Host::CReferenceImage::FromRunLists(c.width, c.rows, c.runLists).Get());
    Qto::CByteArray block;
    block.Reserve(static_cast<std::int32_t>(c.strip.codeTables.size()));
    std::copy(c.strip.codeTables.begin(), c.strip.codeTables.end(), block.buffer);
    block.count = static_cast<std::int32_t>(c.strip.codeTables.size());
    params->SetCodeTables(block);
    sink = Host::CReportSink::Create();
    Image::CPellixLosslessServices services;
    return services.CreateDecoder(params.Get(), sink.Get());
}

// Pushes chunks of `chunk` bytes (0: all at once), pulling after each push until the decoder asks for
// input; stops at the end of the strip or once `limit` seconds have gone. The chunks are made and
// one output buffer is taken before the clock starts, so that the time is the decoder's.
DecodeResult Decode(const ChunkCase& c, std::int64_t chunk, double limit) {
    DecodeResult result;
    Qto::CPtr<Host::CReportSink> sink;
    Qto::CPtr<Image::ISimpleCodec> decoder = CreateDecoder(c, sink);
    const std::vector<std::uint8_t>& data = c.strip.data;
    const std::int64_t size = static_cast<std::int64_t>(data.size());
    if (chunk <= 0) chunk = size;
    std::vector<Qto::CPtr<Host::CByteBuffer>> chunks;
    for (std::int64_t at = 0; at < size; at += chunk) {
        const std::int64_t n = std::min(chunk, size - at);
        chunks.push_back(
            Host::CByteBuffer::Create(std::vector<std::uint8_t>(data.begin() + at, data.begin() + at + n)));
    }
    Qto::CPtr<Host::CByteBuffer> buffer = Host::CByteBuffer::Create(65536);
    result.rows.reserve(static_cast<std::size_t>(c.width) * c.rows);
    const std::size_t stripBytes = static_cast<std::size_t>(c.width) * c.rows;
    const Clock::time_point start = Clock::now();
    std::size_t next = 0;
    for (std::int64_t pushes = 0;; ++pushes) {
        std::int32_t answer = Image::ISimpleCodec::kMoreOutput;
        while (answer == Image::ISimpleCodec::kMoreOutput && result.rows.size() < stripBytes) {
            // Never more room than the strip still holds: a pull beyond it is a report.
            const std::size_t left = stripBytes - result.rows.size();
            if (left < static_cast<std::size_t>(buffer->GetCapacity()))
                buffer = Host::CByteBuffer::Create(static_cast<std::int32_t>(left));
            answer = decoder->PullOutput(buffer.Get());
            result.rows.insert(result.rows.end(), buffer->GetBuffer(),
                               buffer->GetBuffer() + buffer->GetLength());
            buffer->SetLength(0);
        }
        if (answer == Image::ISimpleCodec::kFinished || result.rows.size() == stripBytes) break;
        if (next == chunks.size()) {
            decoder->FinishInput();
            continue;
        }
        result.pushed += chunks[next]->GetLength();
        decoder->PushInput(chunks[next++].Get());
        if (pushes % 256 == 0 && std::chrono::duration<double>(Clock::now() - start).count() > limit) break;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.complete = result.rows.size() == stripBytes;
    if (!sink->Texts().empty())
        throw std::runtime_error(c.name + ": the decoder reported " +
                                 std::string(sink->Texts()[0].begin(), sink->Texts()[0].end()));
    return result;
}

std::string Cell(const DecodeResult& r, const DecodeResult& whole, std::int64_t size) {
    std::ostringstream out;
    out << std::fixed;
    const double perByte = r.seconds / std::max<std::int64_t>(r.pushed, 1);
    const double wholePerByte = whole.seconds / size;
    if (r.complete) {
        out << std::setprecision(3) << r.seconds << " s (" << std::setprecision(2) << perByte / wholePerByte
            << "×)";
    } else {
        out << "> " << std::setprecision(1) << r.seconds << " s (≥ " << std::setprecision(0)
            << perByte / wholePerByte << "×, stopped at " << std::setprecision(1) << 100.0 * r.pushed / size
            << " %)";
    }
    return out.str();
}

} // namespace

int main(int argc, char** argv) try {
    std::filesystem::path corpus = std::filesystem::path(PELLIX_BENCH_SHARED_DIR) / "corpus";
    double limit = 60;
    std::int32_t repetitions = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--corpus")
            corpus = argv[i + 1];
        else if (name == "--limit-seconds")
            limit = std::stod(argv[i + 1]);
        else if (name == "--repetitions")
            repetitions = std::stoi(argv[i + 1]);
        else
            throw std::invalid_argument("unknown option " + name);
    }
    Image::InstallStandalonePellixMessages(); // the core runs here without the module
    std::vector<ChunkCase> cases;
    cases.push_back(ModeOneCase("wide mode-1 band (65536 x 32)", 65536, 32, WanderingLevels(65536, 32, 1)));
    if (std::optional<ChunkCase> page = PageCase(corpus)) cases.push_back(std::move(*page));
    cases.push_back(ModeOneCase("mode-1 noise (8192 x 64)", 8192, 64, NoiseLevels(8192, 64, 2)));

    const std::int64_t kChunks[] = {1, 97, 4096, 65536};
    std::cout << "| strip | data bytes | one chunk | 1 B | 97 B | 4 KiB | 64 KiB |\n";
    std::cout << "|---|---|---|---|---|---|---|\n";
    for (const ChunkCase& c : cases) {
        const auto size = static_cast<std::int64_t>(c.strip.data.size());
        // The best of a few repetitions, as for every chunk size.
        DecodeResult whole = Decode(c, 0, limit);
        for (std::int32_t r = 1; r < repetitions; ++r) {
            DecodeResult again = Decode(c, 0, limit);
            if (again.seconds < whole.seconds) whole = std::move(again);
        }
        if (!whole.complete) throw std::runtime_error(c.name + ": the one-chunk decode did not complete");
        std::cout << "| " << c.name << " | " << size << " | " << std::fixed << std::setprecision(4)
                  << whole.seconds << " s |";
        for (std::int64_t chunk : kChunks) {
            // The best of the repetitions too, unless the first ran into the time limit.
            DecodeResult r = Decode(c, chunk, limit);
            for (std::int32_t rep = 1; rep < repetitions && r.complete; ++rep) {
                DecodeResult again = Decode(c, chunk, limit);
                if (again.complete && again.seconds < r.seconds) r = std::move(again);
            }
            // Rows that depend on the chunk size are a fault of the decoder measured; said, not hidden.
            const bool differ = r.complete && r.rows != whole.rows;
            std::cout << ' ' << Cell(r, whole, size) << (differ ? ", rows differ from one chunk's" : "")
                      << " |" << std::flush;
        }
        std::cout << '\n';
    }
    return 0;
} catch (Qto::CException* e) {
    std::wcerr << L"pellix_bench_chunking: " << e->GetText().GetText() << L'\n';
    e->Delete();
    return 1;
} catch (const std::exception& e) {
    std::cerr << "pellix_bench_chunking: " << e.what() << '\n';
    return 1;
}
