// Decoding a PLX image through the loaded module, one decoder per strip, strips in parallel.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "commands.h"
#include "moduleloader.h"
#include "referenceimage.h"
#include "stripdecoder.h"
#include "toolerror.h"

namespace PellixTool {

namespace {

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

} // namespace

Pellix::GreyImage DecodeThroughModule(const Pellix::PlxImage& image, const Pellix::BilevelImage* mask,
                                      const DecodeOptions& options, const std::string& name,
                                      const Messages& messages) {
    if (!image.WithoutReference() && mask == nullptr)
        throw UsageError(name + ": a mode-0 image needs its reference image (--reference MASK.pbm)");
    if (mask != nullptr && (static_cast<std::uint32_t>(mask->width) != image.width ||
                            static_cast<std::uint32_t>(mask->height) != image.height))
        throw BadInput(name, "the reference image is " + std::to_string(mask->width) + " x " +
                                 std::to_string(mask->height) + " but the PLX image is " +
                                 std::to_string(image.width) + " x " + std::to_string(image.height));

    Host::CModuleLoader module;
    const std::filesystem::path modulePath = options.modulePath.empty()
                                                 ? Host::CModuleLoader::DefaultModulePath()
                                                 : std::filesystem::path(options.modulePath);
    if (!module.Load(modulePath)) throw ToolError(kExitBadInput, module.GetError());
    Qto::CPtr<Image::IPellixLosslessServices> services = Host::CModuleLoader::CreateServices();
    if (!services) throw ToolError(kExitBadInput, "the module registers no Image.PellixLosslessServices");

    const auto width = static_cast<std::int32_t>(image.width);
    const auto height = static_cast<std::int32_t>(image.height);
    Pellix::GreyImage result;
    result.width = width;
    result.height = height;
    result.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    const std::vector<std::vector<std::int32_t>> lists = RunListsOf(mask);

    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::mutex lock;
    std::string firstProblem;
    auto worker = [&] {
        for (std::size_t index; (index = next.fetch_add(1)) < image.strips.size();) {
            const Pellix::PlxStrip& strip = image.strips[index];
            Qto::CPtr<Host::CReferenceImage> reference =
                Host::CReferenceImage::FromRunLists(width, height, lists);
            Host::StripRequest request;
            request.width = width;
            request.attributes = image.attributes;
            request.stripStart = static_cast<std::int32_t>(strip.start);
            request.stripHeight = static_cast<std::int32_t>(strip.height);
            request.codeTables = strip.codeTables;
            request.data = strip.data;
            request.referenceImage = reference.Get();
            request.chunkSize = options.chunkSize;
            request.bufferSize = options.bufferSize;
            Host::StripOutcome outcome = Host::DecodeStrip(*services, request);
            if (!outcome.IsComplete()) {
                std::lock_guard guard(lock);
                if (firstProblem.empty()) firstProblem = StripName(index, strip) + ": " + outcome.Problem();
                continue;
            }
            std::copy(outcome.rows.begin(), outcome.rows.end(),
                      result.pixels.begin() + static_cast<std::ptrdiff_t>(strip.start) * width);
            std::size_t finished = ++done;
            messages.Progress("decoded " + std::to_string(finished) + " of " +
                              std::to_string(image.strips.size()) + " strips");
        }
    };

    std::int32_t threads = options.threads > 0
                               ? options.threads
                               : static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    threads = std::min<std::int32_t>(
        threads, static_cast<std::int32_t>(std::max<std::size_t>(1, image.strips.size())));
    std::vector<std::thread> pool;
    for (std::int32_t i = 1; i < threads; ++i) pool.emplace_back(worker);
    worker();
    for (std::thread& thread : pool) thread.join();
    messages.ProgressDone();
    services.Clear();
    if (!firstProblem.empty()) throw BadInput(name, firstProblem);
    return result;
}

} // namespace PellixTool
