// The parallel strip decode.
#include "paralleldecode.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "frameworkguard.h"
#include "moduleloader.h"
#include "referenceimage.h"
#include "stripdecoder.h"

namespace Bench {

namespace {

// Shares out the strip indices and keeps the first problem; after one, the other strips are skipped.
class CStripQueue {
public:
    explicit CStripQueue(std::size_t count) : m_count(count) {}

    // fetch_add gives each index to one caller only. With 3 strips and 2 workers, indices 0, 1 and
    // 2 are handed out, then 3 and 4 come back as false. The index is written even then and must
    // not be used.
    bool Next(std::size_t& index) { return (index = m_next.fetch_add(1)) < m_count; }
    void Fail(std::string problem) {
        std::lock_guard guard(m_lock);
        if (m_problem.empty()) m_problem = std::move(problem);
        // Moves the counter to the end so that later Next calls return false; strips already taken
        // still run to their end.
        m_next = m_count;
    }
    // Reads without the lock, so it may be called only once the workers have been joined.
    const std::string& Problem() const { return m_problem; }

private:
    std::size_t m_count;
    std::atomic<std::size_t> m_next{0};
    std::mutex m_lock;
    std::string m_problem;
};

} // namespace

// m_image is declared before m_pixels, so the size is computed from the moved-in member and not
// from the emptied parameter. The width is widened first, so the product is not formed in 32 bits.
CParallelStripDecode::CParallelStripDecode(Pellix::PlxImage image, const Pellix::BilevelImage* mask)
    : m_image(std::move(image)), m_pixels(std::size_t(m_image.width) * m_image.height) {
    if (!m_image.WithoutReference()) {
        if (mask == nullptr) throw std::runtime_error("a mode-0 image needs its reference image");
        // The run lists are handed over with the image's own width and height in DecodeStrip, so
        // the mask has to match both exactly.
        if (std::uint32_t(mask->width) != m_image.width || std::uint32_t(mask->height) != m_image.height)
            throw std::runtime_error("the reference image's size is not the image's");
        m_runLists.reserve(std::size_t(mask->height));
        for (std::int32_t y = 0; y < mask->height; ++y)
            m_runLists.push_back(Host::RunsOfPixels(mask->Row(y), mask->width));
    }
    GuardFramework("parallel decode: set-up", [&] { m_services = Host::CModuleLoader::CreateServices(); });
    if (!m_services) throw std::runtime_error("parallel decode: the module's services are not registered");
}

CParallelStripDecode::~CParallelStripDecode() = default;

// 8 threads for 3 strips give 3 workers. An unknown CPU count, reported as 0, is raised to 1. An
// image without strips gives 0, and Decode then runs only the calling thread, which finds nothing
// to do.
std::int32_t CParallelStripDecode::WorkersFor(std::int32_t threads) const noexcept {
    const std::int32_t wanted =
        threads > 0 ? threads : static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<std::int32_t>(std::min<std::size_t>(std::size_t(wanted), m_image.strips.size()));
}

void CParallelStripDecode::DecodeStrip(std::size_t index) {
    // at() throws std::out_of_range for an index past the last strip.
    const Pellix::PlxStrip& strip = m_image.strips.at(index);
    const auto width = static_cast<std::int32_t>(m_image.width);
    const Host::StripOutcome outcome = GuardFramework("parallel decode", [&] {
        // Made anew for each strip, so no two workers use the same object. It covers the full
        // image height, not just the strip, and is held here until the decode returns because the
        // request carries only a plain pointer.
        Qto::CPtr<Host::CReferenceImage> reference =
            Host::CReferenceImage::FromRunLists(width, static_cast<std::int32_t>(m_image.height), m_runLists);
        Host::StripRequest request;
        request.width = width;
        request.attributes = m_image.attributes;
        request.stripStart = static_cast<std::int32_t>(strip.start);
        request.stripHeight = static_cast<std::int32_t>(strip.height);
        request.codeTables = strip.codeTables;
        request.data = strip.data;
        request.referenceImage = reference.Get();
        return Host::DecodeStrip(*m_services, request);
    });
    // Checked before the copy, so rows of an incomplete strip never reach m_pixels.
    if (!outcome.IsComplete())
        throw std::runtime_error("strip " + std::to_string(index) + ": " + outcome.Problem());
    // A strip that starts at row 512 of an image 1,000 wide is copied to offset 512,000.
    std::copy(outcome.rows.begin(), outcome.rows.end(),
              m_pixels.begin() + static_cast<std::ptrdiff_t>(strip.start) * width);
}

void CParallelStripDecode::Decode(std::int32_t threads) {
    CStripQueue queue(m_image.strips.size());
    auto worker = [&] {
        for (std::size_t index; queue.Next(index);) {
            // An exception that left a std::thread's function would end the program, so it is
            // turned into the queue's problem; DecodeStrip has already made framework exceptions
            // into std::runtime_error.
            try {
                DecodeStrip(index);
            } catch (const std::exception& e) {
                queue.Fail(e.what());
            }
        }
    };
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread is a worker too: 4 workers mean 3 new threads.
    for (std::int32_t i = 1; i < WorkersFor(threads); ++i) workers.emplace_back(worker);
    worker();
    // The workers hold references to the local queue, so all must end before it is read or goes
    // out of scope.
    for (std::thread& thread : workers) thread.join();
    if (!queue.Problem().empty()) throw std::runtime_error("parallel decode: " + queue.Problem());
}

} // namespace Bench
