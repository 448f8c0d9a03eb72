// Decoding a whole PLX image through the loaded module on several threads, one decoder per strip, the
// way the pellix tool does, but from memory to memory, so that only the decode is timed.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/netpbm.h"
#include "formats/plx.h"
#include "pellixlossless/ipellixlosslessservices.h"
#include "quarto/object.h"

namespace Bench {

class CParallelStripDecode {
public:
    // Within a CModuleSession. `mask` is the reference image of a mode-0 image (null for mode 1); its
    // run lists are made here, once, as the tool makes them before its workers start. Throws
    // std::runtime_error when the module's services are not there or the mask does not fit.
    CParallelStripDecode(Pellix::PlxImage image, const Pellix::BilevelImage* mask);
    ~CParallelStripDecode();
    CParallelStripDecode(const CParallelStripDecode&) = delete;
    CParallelStripDecode& operator=(const CParallelStripDecode&) = delete;

    // Every strip, shared out to `threads` workers (this thread one of them) that take the next strip
    // as they finish one; 0 threads: one per logical CPU. No more workers than strips. Each worker
    // gives the module a reference image of its own and copies the strip's rows into the image.
    // Throws std::runtime_error when a strip does not decode completely.
    void Decode(std::int32_t threads);
    // Only strip `index`, on this thread.
    void DecodeStrip(std::size_t index);

    // The workers Decode(threads) runs.
    std::int32_t WorkersFor(std::int32_t threads) const noexcept;
    const Pellix::PlxImage& Image() const noexcept { return m_image; }
    // The decoded image, row after row.
    const std::vector<std::uint8_t>& Pixels() const noexcept { return m_pixels; }

private:
    Pellix::PlxImage m_image;
    std::vector<std::vector<std::int32_t>> m_runLists; // per mask row, without end marks; empty: mode 1
    Qto::CPtr<Image::IPellixLosslessServices> m_services;
    std::vector<std::uint8_t> m_pixels;
};

} // namespace Bench
