// The reference image of one strip, as run lists made from the packed mask.
#include "plxhost/stripreference.h"

#include <algorithm>

#include "quarto/errors.h"
#include "referenceimage.h"

namespace Pellix {

CStripReference::CStripReference(const PackedBilevelImage& mask, std::int32_t first, std::int32_t rows)
    : m_width(mask.width), m_height(mask.height), m_first(std::clamp(first, 0, mask.height)) {
    const auto last = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t(first) + std::max(rows, 0), m_first, mask.height));
    m_starts.reserve(static_cast<std::size_t>(last - m_first));
    // A row of text holds a few dozen runs: guess, so that the list grows rarely.
    m_entries.reserve(static_cast<std::size_t>(last - m_first) * 16);
    for (std::int32_t y = m_first; y < last; ++y) {
        m_starts.push_back(static_cast<std::uint32_t>(m_entries.size()));
        Host::AppendRunsOfPackedRow(mask.Row(y), mask.width, m_entries);
        m_entries.push_back(Qto::kEndOfRuns);
    }
}

const std::int32_t* CStripReference::GetRowRuns(std::int32_t row) {
    static constexpr std::int32_t kWhiteRow[] = {Qto::kEndOfRuns};
    if (row < 0 || row >= m_height) Qto::FailInternalError();
    const std::size_t index = static_cast<std::size_t>(row - m_first);
    if (row < m_first || index >= m_starts.size()) return kWhiteRow;
    return m_entries.data() + m_starts[index];
}

} // namespace Pellix
