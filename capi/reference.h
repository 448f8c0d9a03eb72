// A caller's reference image (packed bits, bytes, run lists or a PBM file) checked once, then read
// row by row: as run lists for a strip's decoder, or as pixels for the encoder's mask.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "formats/netpbm.h"
#include "pellix/pellix.h"
#include "pellixlossless/pellixformat.h"
#include "quarto/hostobjects.h"
#include "quarto/object.h"

namespace PellixC {

// The widest mode-0 row, unsigned as the API's widths are.
inline constexpr std::uint32_t kMaxWidthWithReference = Image::kMaxWidthWithReference;

class ReferenceRows {
public:
    // Throws Failure for a null or malformed description (a PBM file that does not parse is a
    // PELLIX_ERROR_FORMAT); the memory it points to must outlive this object.
    explicit ReferenceRows(const pellix_reference& reference);

    std::uint32_t Width() const noexcept { return m_width; }
    std::uint32_t Height() const noexcept { return m_height; }
    // Throws Failure unless the image is `width` x `height`.
    void RequireSize(std::uint32_t width, std::uint32_t height) const;

    // Row y's runs, without the end mark.
    std::vector<std::int32_t> RunsOfRow(std::uint32_t y) const;
    // The reference image a strip's decoder reads: the strip's rows and the row below it.
    Qto::CPtr<Qto::IReferenceImage> ForStrip(std::uint32_t start, std::uint32_t height) const;
    // One byte per pixel, 1 = black; run lists are refused (touching runs have no pixel form).
    Pellix::BilevelImage Pixels() const;

private:
    void CheckRaster(std::size_t rowBytes) const;
    void IndexRunLists();

    int m_kind;
    std::uint32_t m_width;
    std::uint32_t m_height;
    const std::uint8_t* m_bytes = nullptr;
    const std::int32_t* m_entries = nullptr;
    std::size_t m_size;
    std::ptrdiff_t m_stride;
    std::optional<Pellix::BilevelImage> m_pbm;
    std::vector<std::size_t> m_rowStarts; // run lists: where each row's list begins
};

} // namespace PellixC
