// Reading a caller's reference image in any of its forms.
#include "reference.h"

#include <algorithm>
#include <span>
#include <string>

#include "failure.h"
#include "referenceimage.h"

namespace PellixC {

namespace {

std::string SizeText(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

} // namespace

// Bits, bytes and run lists are read in the caller's memory and not copied, so that memory must
// outlive this object. Only a PBM file is parsed into an image held here.
ReferenceRows::ReferenceRows(const pellix_reference& reference)
    : m_kind(reference.kind), m_width(reference.width), m_height(reference.height), m_size(reference.size),
      m_stride(reference.stride) {
    if (reference.data == nullptr) throw ArgumentFailure("the reference image has no data");
    m_bytes = static_cast<const std::uint8_t*>(reference.data);
    switch (m_kind) {
    case PELLIX_REFERENCE_BITS:
        // Rounded up to whole bytes: a row of 10 pixels takes (10 + 7) / 8 = 2.
        CheckRaster((std::size_t(m_width) + 7) / 8);
        break;
    case PELLIX_REFERENCE_BYTES:
        CheckRaster(m_width);
        break;
    case PELLIX_REFERENCE_RUNS:
        // For run lists the size counts int32 entries, not bytes, and the stride plays no part.
        m_entries = static_cast<const std::int32_t*>(reference.data);
        IndexRunLists();
        break;
    case PELLIX_REFERENCE_PBM:
        m_pbm = Pellix::ReadPbm(std::span<const std::uint8_t>(m_bytes, m_size));
        // The file's own dimensions replace the ones the caller gave, so RequireSize compares
        // against these.
        m_width = static_cast<std::uint32_t>(m_pbm->width);
        m_height = static_cast<std::uint32_t>(m_pbm->height);
        break;
    default:
        throw ArgumentFailure("unknown reference image kind " + std::to_string(m_kind));
    }
}

void ReferenceRows::CheckRaster(std::size_t rowBytes) const {
    if (m_width == 0 || m_height == 0) throw ArgumentFailure("the reference image is empty");
    if (m_stride < 0 || std::size_t(m_stride) < rowBytes)
        throw ArgumentFailure("the reference image's row stride " + std::to_string(m_stride) +
                              " is below its row's " + std::to_string(rowBytes) + " bytes");
    // The last row needs only its own bytes, not a full stride: 3 rows of 5 bytes at stride 8 need
    // 8 * 2 + 5 = 21.
    const std::uint64_t needed = std::uint64_t(m_stride) * (m_height - 1) + rowBytes;
    if (m_size < needed)
        throw ArgumentFailure("the reference image holds " + std::to_string(m_size) + " bytes, " +
                              SizeText(m_width, m_height) + " rows need " + std::to_string(needed));
}

// Notes where each row's list begins. The entries 2 5 END END 0 3 END for three rows give the
// starts 0, 3 and 4, the middle row being empty. Entries after the last row's mark are ignored.
void ReferenceRows::IndexRunLists() {
    if (m_width == 0 || m_height == 0) throw ArgumentFailure("the reference image is empty");
    m_rowStarts.reserve(m_height);
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < m_height; ++y) {
        m_rowStarts.push_back(at);
        while (at < m_size && m_entries[at] != PELLIX_END_OF_RUNS) ++at;
        if (at == m_size)
            throw ArgumentFailure("the reference run lists end in row " + std::to_string(y) + " of " +
                                  std::to_string(m_height));
        ++at; // past the end mark
    }
}

void ReferenceRows::RequireSize(std::uint32_t width, std::uint32_t height) const {
    if (width != m_width || height != m_height)
        throw ArgumentFailure("the reference image is " + SizeText(m_width, m_height) + " but the image is " +
                              SizeText(width, height));
}

// `y` must be below the height; it is not tested here.
std::vector<std::int32_t> ReferenceRows::RunsOfRow(std::uint32_t y) const {
    const auto width = static_cast<std::int32_t>(m_width);
    switch (m_kind) {
    case PELLIX_REFERENCE_BITS: {
        const std::uint8_t* row = m_bytes + std::size_t(y) * std::size_t(m_stride);
        std::vector<std::uint8_t> pixels(m_width);
        // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1, shifted down by
        // 7 - 2 = 5.
        for (std::uint32_t x = 0; x < m_width; ++x) pixels[x] = (row[x / 8] >> (7 - x % 8)) & 1;
        return Host::RunsOfPixels(pixels.data(), width);
    }
    case PELLIX_REFERENCE_BYTES:
        return Host::RunsOfPixels(m_bytes + std::size_t(y) * std::size_t(m_stride), width);
    case PELLIX_REFERENCE_RUNS: {
        const std::int32_t* first = m_entries + m_rowStarts[y];
        // Scans without a bound, because IndexRunLists has already found an end mark for every
        // row.
        const std::int32_t* end = first;
        while (*end != PELLIX_END_OF_RUNS) ++end;
        return std::vector<std::int32_t>(first, end);
    }
    // Only a PBM file is left here, since the constructor refuses unknown kinds.
    default:
        return Host::RunsOfPixels(m_pbm->Row(static_cast<std::int32_t>(y)), width);
    }
}

Qto::CPtr<Qto::IReferenceImage> ReferenceRows::ForStrip(std::uint32_t start, std::uint32_t height) const {
    if (m_width > kMaxWidthWithReference)
        throw ArgumentFailure("a mode-0 image is at most " + std::to_string(kMaxWidthWithReference) +
                              " pixels wide, this one is " + std::to_string(m_width));
    // Takes in one row past the strip where the image has one. The sum is made in 64 bits so that
    // it cannot wrap.
    const std::uint64_t last = std::min<std::uint64_t>(std::uint64_t(start) + height, m_height - 1);
    // Indexed by image row, so the rows before the strip stay as empty lists. For start 512 and
    // height 512 in an image of 2000 rows, there are 1025 lists and rows 512 to 1024 are filled. A
    // start past the image gives no lists at all.
    std::vector<std::vector<std::int32_t>> lists(start < m_height ? last + 1 : 0);
    for (std::uint64_t y = start; y < lists.size(); ++y) lists[y] = RunsOfRow(static_cast<std::uint32_t>(y));
    return Host::CReferenceImage::FromRunLists(static_cast<std::int32_t>(m_width),
                                               static_cast<std::int32_t>(m_height), std::move(lists));
}

Pellix::BilevelImage ReferenceRows::Pixels() const {
    if (m_kind == PELLIX_REFERENCE_PBM) return *m_pbm;
    if (m_kind == PELLIX_REFERENCE_RUNS)
        throw ArgumentFailure(
            "the encoder takes its mask as pixels (bits, bytes or a PBM file), not as run lists");
    Pellix::BilevelImage mask;
    mask.width = static_cast<std::int32_t>(m_width);
    mask.height = static_cast<std::int32_t>(m_height);
    mask.pixels.resize(std::size_t(m_width) * m_height);
    for (std::uint32_t y = 0; y < m_height; ++y) {
        const std::uint8_t* row = m_bytes + std::size_t(y) * std::size_t(m_stride);
        std::uint8_t* out = mask.pixels.data() + std::size_t(y) * m_width;
        // Both forms end as 0 or 1: in the byte form any nonzero value counts as 1.
        for (std::uint32_t x = 0; x < m_width; ++x)
            out[x] = m_kind == PELLIX_REFERENCE_BITS ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x] != 0;
    }
    return mask;
}

} // namespace PellixC
