// Decoding a PLX image through the loaded module, one decoder per strip, strips in parallel.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "commandline.h"
#include "commands.h"
#include "moduleloader.h"
#include "plxhost/plxstriprequest.h"
#include "quarto/errors.h"
#include "referenceimage.h"
#include "stripdecoder.h"
#include "toolerror.h"

namespace PellixTool {

namespace {

std::string SizeText(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// The checks that come before any memory is taken: the reference image fits the mode and the
// image, and the whole image can be addressed on this machine (a 32-bit size_t would wrap).
void CheckGeometry(const Pellix::PlxImage& image, const Pellix::BilevelImage* mask, const std::string& name) {
    if (!image.WithoutReference() && mask == nullptr)
        throw UsageError(name + ": a mode-0 image needs its reference image (--reference MASK.pbm)");
    if (mask != nullptr && (static_cast<std::uint32_t>(mask->width) != image.width ||
                            static_cast<std::uint32_t>(mask->height) != image.height))
        throw BadInput(name, "the reference image is " + SizeText(mask->width, mask->height) +
                                 " but the PLX image is " + SizeText(image.width, image.height));
    if (!image.WithoutReference() && image.width > std::uint32_t(kMaxWidthWithReference))
        throw BadInput(name, "a mode-0 image is at most " + std::to_string(kMaxWidthWithReference) +
                                 " pixels wide, this one is " + std::to_string(image.width));
    const std::uint64_t bytes = std::uint64_t(image.width) * image.height;
    const std::uint64_t addressable = std::uint64_t(std::numeric_limits<std::ptrdiff_t>::max());
    if (bytes > addressable)
        throw BadInput(name,
                       "a " + SizeText(image.width, image.height) + " image is too large for this machine");
}

// Whether the system gives `bytes` now. A file can claim any size; asking with malloc, which answers
// with null, keeps the refusal a message also where a failed operator new would end the program
// (as it does under AddressSanitizer).
bool CanAllocate(std::size_t bytes) {
    void* probe = std::malloc(bytes);
    std::free(probe);
    return probe != nullptr;
}

// One run list per row of the mask (without end marks), shared read-only by the strip workers; each
// worker hands the module a reference image of its own, since host objects are not shared by threads.
std::vector<std::vector<std::int32_t>> RunListsOf(const Pellix::BilevelImage* mask) {
    std::vector<std::vector<std::int32_t>> lists;
    if (mask == nullptr) return lists;
    lists.reserve(static_cast<std::size_t>(mask->height));
    for (std::int32_t y = 0; y < mask->height; ++y)
        lists.push_back(Host::RunsOfPixels(mask->Row(y), mask->width));
    return lists;
}

std::string StripName(std::size_t index, const Pellix::PlxStrip& strip) {
    return "strip " + std::to_string(index) + " (rows " + std::to_string(strip.start) + "-" +
           std::to_string(strip.start + strip.height - 1) + ")";
}

Host::StripOutcome DecodeOneStrip(Image::IPellixLosslessServices& services, const Pellix::PlxImage& image,
                                  const Pellix::PlxStrip& strip,
                                  const std::vector<std::vector<std::int32_t>>& lists,
                                  const DecodeOptions& options) {
    const auto width = static_cast<std::int32_t>(image.width);
    // The decoder reads the strip's rows and the row below it; only those are copied for it.
    std::vector<std::vector<std::int32_t>> stripLists;
    if (!lists.empty()) {
        const std::size_t first = strip.start;
        const std::size_t last = std::min<std::size_t>(first + strip.height + 1, lists.size());
        stripLists.resize(last);
        std::copy(lists.begin() + static_cast<std::ptrdiff_t>(first),
                  lists.begin() + static_cast<std::ptrdiff_t>(last),
                  stripLists.begin() + static_cast<std::ptrdiff_t>(first));
    }
    Qto::CPtr<Host::CReferenceImage> reference = Host::CReferenceImage::FromRunLists(
        width, static_cast<std::int32_t>(image.height), std::move(stripLists));
    Host::StripRequest request = Pellix::StripRequestFor(image, strip, reference.Get());
    request.chunkSize = options.chunkSize;
    request.bufferSize = options.bufferSize;
    return Host::DecodeStrip(services, request);
}

// Shares out the strips and collects the first problem; after one, the remaining strips are skipped.
class CStripPool {
public:
    CStripPool(std::size_t count, const Messages& messages) : m_count(count), m_messages(messages) {}

    bool Next(std::size_t& index) { return (index = m_next.fetch_add(1)) < m_count; }

    void Done() {
        std::lock_guard guard(m_lock);
        ++m_done;
        m_messages.Progress("decoded " + std::to_string(m_done) + " of " + Counted(m_count, "strip"));
    }

    void Fail(const std::string& problem) {
        std::lock_guard guard(m_lock);
        if (m_problem.empty()) m_problem = problem;
        m_next = m_count;
    }

    const std::string& Problem() const { return m_problem; }

private:
    std::size_t m_count;
    const Messages& m_messages;
    std::atomic<std::size_t> m_next{0};
    std::size_t m_done = 0;
    std::mutex m_lock;
    std::string m_problem;
};

std::int32_t ThreadCount(const DecodeOptions& options, std::size_t strips) {
    const std::int32_t wanted =
        options.threads > 0 ? options.threads
                            : static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<std::int32_t>(
        std::min<std::size_t>(std::size_t(wanted), std::max<std::size_t>(1, strips)));
}

} // namespace

DecodeOptions DecodeOptionsFrom(const CommandLine& line) {
    DecodeOptions options;
    options.threads = static_cast<std::int32_t>(line.Number("--threads", 0, 1, 1024));
    options.chunkSize = static_cast<std::int32_t>(line.Number("--chunk-size", 65536, 1, INT32_MAX));
    options.bufferSize = static_cast<std::int32_t>(line.Number("--buffer-size", 65536, 1, INT32_MAX));
    options.modulePath = line.Value("--module").value_or("");
    return options;
}

Pellix::GreyImage DecodeThroughModule(const Pellix::PlxImage& image, const Pellix::BilevelImage* mask,
                                      const DecodeOptions& options, const std::string& name,
                                      const Messages& messages) {
    CheckGeometry(image, mask, name);
    Host::CModuleLoader module;
    const std::filesystem::path modulePath = options.modulePath.empty()
                                                 ? Host::CModuleLoader::DefaultModulePath()
                                                 : std::filesystem::path(options.modulePath);
    if (!module.Load(modulePath)) throw ToolError(kExitBadInput, module.GetError());
    Qto::CPtr<Image::IPellixLosslessServices> services = Host::CModuleLoader::CreateServices();
    if (!services) throw ToolError(kExitBadInput, "the module registers no Image.PellixLosslessServices");

    const auto width = static_cast<std::int32_t>(image.width);
    Pellix::GreyImage result;
    std::vector<std::vector<std::int32_t>> lists;
    if (!CanAllocate(std::size_t(image.width) * std::size_t(image.height)))
        throw BadInput(name, "not enough memory for a " + SizeText(image.width, image.height) + " image");
    try {
        result.width = width;
        result.height = static_cast<std::int32_t>(image.height);
        result.pixels.assign(std::size_t(image.width) * std::size_t(image.height), 0);
        lists = RunListsOf(mask);
    } catch (const std::bad_alloc&) {
        throw BadInput(name, "not enough memory for a " + SizeText(image.width, image.height) + " image");
    }

    CStripPool pool(image.strips.size(), messages);
    auto worker = [&] {
        for (std::size_t index; pool.Next(index);) {
            const Pellix::PlxStrip& strip = image.strips[index];
            std::string problem;
            try {
                Host::StripOutcome outcome = DecodeOneStrip(*services, image, strip, lists, options);
                problem = outcome.Problem();
                if (problem.empty())
                    std::copy(outcome.rows.begin(), outcome.rows.end(),
                              result.pixels.begin() + static_cast<std::ptrdiff_t>(strip.start) * width);
            } catch (const std::bad_alloc&) {
                problem = "not enough memory";
            } catch (Qto::CException* e) {
                problem = Host::Narrow(e->GetText().GetText());
                e->Delete();
            }
            if (problem.empty()) {
                pool.Done();
            } else {
                pool.Fail(StripName(index, strip) + ": " + problem);
            }
        }
    };
    std::vector<std::thread> threads;
    try {
        for (std::int32_t i = 1; i < ThreadCount(options, image.strips.size()); ++i)
            threads.emplace_back(worker);
    } catch (const std::system_error&) {
        // The system gives no more threads: the ones running (and this one) share the strips.
    }
    worker();
    for (std::thread& thread : threads) thread.join();
    messages.ProgressDone();
    services.Clear();
    if (!pool.Problem().empty()) throw BadInput(name, pool.Problem());
    return result;
}

} // namespace PellixTool
