// The parallel strip decode of the benchmark, over the tool's.
#include "paralleldecode.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "frameworkguard.h"
#include "moduleloader.h"
#include "plxhost/plxparalleldecode.h"

namespace Bench {

namespace {

// As the timed decode has always run: no CRCs, no check of the data's end.
Pellix::PlxDecodeOptions Unchecked(std::int32_t threads) {
    Pellix::PlxDecodeOptions options;
    // DecodeStrip passes 1 here, as it names a single strip; the whole-image decodes pass their
    // caller's count on unchanged.
    options.threads = threads;
    options.check = false;
    return options;
}

} // namespace

// m_view and the size of m_pixels are taken from the member m_image, since the parameter has been
// moved from by then. This relies on m_image being declared before both.
CParallelStripDecode::CParallelStripDecode(Pellix::PlxImage image, const Pellix::BilevelImage* mask)
    : m_image(std::move(image)), m_view(m_image), m_pixels(std::size_t(m_image.width) * m_image.height) {
    // For a mode-1 image a mask that is passed in is ignored and m_mask stays empty, which the
    // decode methods turn into a null pointer.
    if (!m_image.WithoutReference()) {
        if (mask == nullptr) throw std::runtime_error("a mode-0 image needs its reference image");
        if (std::uint32_t(mask->width) != m_image.width || std::uint32_t(mask->height) != m_image.height)
            throw std::runtime_error("the reference image's size is not the image's");
        m_mask = Pellix::Packed(*mask);
    }
    GuardFramework("parallel decode: set-up", [&] { m_services = Host::CModuleLoader::CreateServices(); });
    if (!m_services) throw std::runtime_error("parallel decode: the module's services are not registered");
}

CParallelStripDecode::~CParallelStripDecode() = default;

std::int32_t CParallelStripDecode::WorkersFor(std::int32_t threads) const noexcept {
    return Pellix::PlxWorkersFor(threads, m_image.strips.size());
}

void CParallelStripDecode::DecodeStrip(std::size_t index) {
    // An index past the last strip makes at() throw std::out_of_range before anything is decoded.
    // With a width of 1000, a strip that starts at row 64 is written from byte 64000 on.
    std::uint8_t* rows = m_pixels.data() + std::size_t(m_image.strips.at(index).start) * m_image.width;
    const std::string problem =
        Pellix::DecodePlxStrip(*m_services, m_view, index, m_mask ? &*m_mask : nullptr, Unchecked(1), rows);
    if (!problem.empty()) throw std::runtime_error("parallel decode: " + problem);
}

void CParallelStripDecode::Decode(std::int32_t threads) {
    // The pixels are not cleared first, so after an exception they can still hold rows of an
    // earlier decode.
    const std::string problem = Pellix::DecodePlxImageInto(*m_services, m_view, m_mask ? &*m_mask : nullptr,
                                                           Unchecked(threads), m_pixels);
    if (!problem.empty()) throw std::runtime_error("parallel decode: " + problem);
}

void CParallelStripDecode::DecodeThroughSlots(std::int32_t threads) {
    // The strip's index is not needed: firstRow alone places the rows. At width 100, firstRow 32
    // copies to offset 3200, and the span's length decides how many rows follow.
    auto copy = [&](std::size_t, std::uint32_t firstRow, std::span<const std::uint8_t> rows) {
        std::copy(rows.begin(), rows.end(),
                  m_pixels.begin() + static_cast<std::ptrdiff_t>(firstRow) * m_image.width);
    };
    const std::string problem =
        Pellix::DecodePlxImage(*m_services, m_view, m_mask ? &*m_mask : nullptr, Unchecked(threads), copy);
    if (!problem.empty()) throw std::runtime_error("parallel decode: " + problem);
}

} // namespace Bench
