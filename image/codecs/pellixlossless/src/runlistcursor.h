// The mode-0 row decoder's walk over a band's run lists. The reference runs of a strip lie back to
// back, each list ended by its end mark; a band is given the list of its first row and the entries
// from there to the end, and reaches each later row's list, and the row below, past the end marks.
#pragma once

#include <cstdint>

#include "pixelclasses.h"
#include "quarto/hostobjects.h"

namespace Image {

class CRunListCursor {
public:
    CRunListCursor() noexcept = default;
    // At `rowList`, with `entryCount` entries from there to the lists' end.
    CRunListCursor(const std::int32_t* rowList, std::int32_t entryCount) noexcept
        : m_current(rowList), m_entriesEnd(rowList + entryCount), m_next(Following(rowList)) {}

    // Whether the cursor is at a row's list: not past the last list, nor past a list without an end mark.
    bool AtRow() const noexcept { return m_current != nullptr && m_current < m_entriesEnd; }
    CRunListView Row() const noexcept { return CRunListView{m_current, m_entriesEnd}; }
    // The list after the row's, if one begins before the lists' end.
    CRunListView Below() const noexcept {
        if (m_next == nullptr || m_next >= m_entriesEnd) return CRunListView{};
        return CRunListView{m_next, m_entriesEnd};
    }
    // To the row below; false when there is none, and AtRow with it.
    bool Advance() noexcept {
        m_current = m_next;
        if (!AtRow()) return false;
        m_next = Following(m_current);
        return true;
    }
    // After an Advance that found no row: whether the row's list had no end mark before the lists'
    // end, which leaves no place for the next row.
    bool PastUnendedList() const noexcept { return m_current == nullptr; }
    const std::int32_t* EntriesEnd() const noexcept { return m_entriesEnd; }

private:
    // The list after the one at `list`: it begins past the first end mark. Null when no end mark comes
    // before the lists' end; the lists' end itself when the list was the last one.
    const std::int32_t* Following(const std::int32_t* list) const noexcept {
        for (const std::int32_t* entry = list; entry < m_entriesEnd; ++entry)
            if (*entry == Qto::kEndOfRuns) return entry + 1;
        return nullptr;
    }

    const std::int32_t* m_current = nullptr;
    const std::int32_t* m_entriesEnd = nullptr;
    const std::int32_t* m_next = nullptr;
};

} // namespace Image
