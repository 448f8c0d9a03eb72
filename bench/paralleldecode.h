// Decoding a whole PLX image through the loaded module on several threads, one decoder per strip,
// through the tool's own parallel decode (tools/plxhost), from memory to memory, so that only the
// decode is timed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "formats/netpbm.h"
#include "formats/plx.h"
#include "pellixlossless/ipellixlosslessservices.h"
#include "quarto/object.h"

namespace Bench {

class CParallelStripDecode {
public:
    // Within a CModuleSession. `mask` is the reference image of a mode-0 image (null for mode 1), kept
    // packed; each worker makes the run lists of its strip from it, as the tool's workers do. Throws
    // std::runtime_error when the module's services are not there or the mask does not fit.
    CParallelStripDecode(Pellix::PlxImage image, const Pellix::BilevelImage* mask);
    ~CParallelStripDecode();
    CParallelStripDecode(const CParallelStripDecode&) = delete;
    CParallelStripDecode& operator=(const CParallelStripDecode&) = delete;

    // Every strip on `threads` workers (0: one per logical CPU; no more workers than strips), each
    // straight into its rows of the image, which is made once. Throws std::runtime_error when a strip
    // does not decode completely.
    void Decode(std::int32_t threads);
    // As the tool decodes: each strip into a row slot of memory made for this decode, its rows copied
    // into the image in strip order.
    void DecodeThroughSlots(std::int32_t threads);
    // Only strip `index`, on this thread, into its rows of the image.
    void DecodeStrip(std::size_t index);

    // The workers Decode(threads) runs.
    std::int32_t WorkersFor(std::int32_t threads) const noexcept;
    const Pellix::PlxImage& Image() const noexcept { return m_image; }
    // The decoded image, row after row.
    const std::vector<std::uint8_t>& Pixels() const noexcept { return m_pixels; }

private:
    Pellix::PlxImage m_image;
    Pellix::PlxImageView m_view;                      // of m_image, as the tool decodes a file's bytes
    std::optional<Pellix::PackedBilevelImage> m_mask; // empty: mode 1
    Qto::CPtr<Image::IPellixLosslessServices> m_services;
    std::vector<std::uint8_t> m_pixels;
};

} // namespace Bench
