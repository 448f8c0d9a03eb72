// Pixel classes on bitmaps: for rows whose run lists are separated (IsSeparatedRunList), one bit per
// column for the row and for the rows above and below gives each column's class with a few word
// operations, and a row's segments are its stretches of one class, found by the bits where the class
// changes. The bitmaps of a row are made once and serve it as the row below, the row and the row above.
#pragma once

#include <cstdint>
#include <type_traits>

#include "quarto/pointerarray.h"

namespace Image {

struct CRunListView;
struct CSegment;
struct CSegmentRoutines;

class CClassBitmaps {
public:
    // Machine words: 64 columns each where registers are that wide.
    using Word = std::conditional_t<sizeof(void*) >= 8, std::uint64_t, std::uint32_t>;
    static constexpr std::int32_t kWordBits = sizeof(Word) * 8;

    // For rows of `width` columns, at least 1; rows beyond kMaxWidthWithReference are never classified,
    // so no more columns are kept.
    explicit CClassBitmaps(std::int32_t width);
    CClassBitmaps(const CClassBitmaps&) = delete;
    CClassBitmaps& operator=(const CClassBitmaps&) = delete;

    // Takes the three lists of a row. FollowsPrevious: `row` and `above` are the lists the previous
    // call took as the row below and the row, so that their bitmaps are kept. False when a list is
    // not separated: the row is for the list operations.
    bool Take(CRunListView row, CRunListView above, CRunListView below, bool followsPrevious);

    // Works out the row taken last (after a Take that answered true): its interior bits, where its
    // class changes, and its busy words, those with kBusyChanges or more changes (segments shorter
    // than 16 columns on average), whose columns' contexts it writes to `contexts`, one byte each:
    // room for the row rounded up to whole words.
    static constexpr std::int32_t kBusyChanges = kWordBits / 16;
    void Analyse(std::uint8_t* contexts);
    bool IsBusyWord(std::int32_t word) const noexcept { return m_busy[word] != 0; }
    std::int32_t WordCount() const noexcept { return m_wordCount; }
    // The first column after `column` where the class changes, or the width.
    std::int32_t SegmentEnd(std::int32_t column) const noexcept;
    // The context of a column.
    std::int32_t ContextAt(std::int32_t column) const noexcept;

    // The segments of the row analysed last, with their routines, from `rowStart`, and the end entry.
    // Internal error when they do not fit `capacity` entries.
    void WriteSegments(CSegment* segments, std::int32_t capacity, std::uint8_t* rowStart,
                       const CSegmentRoutines& routines) const;

private:
    struct CRowBits {
        const std::int32_t* list = nullptr; // the list the bits were made from
        bool exists = false;
        bool separated = true;
        bool blank = false; // exists, without runs
        Word* words = nullptr;
    };

    void Load(CRowBits& bits, CRunListView list);

    std::int32_t m_width;
    std::int32_t m_wordCount;
    Qto::CGrowArray<Word, 1, 0> m_storage;      // three rows of m_wordCount words, interior bits, changes
    CRowBits m_rows[3];                         // the rows above, of and below the row, by the indices below
    Word* m_interior = nullptr;                 // the row's interior bits, from Analyse
    Word* m_changes = nullptr;                  // and the columns where the row's class changes
    Qto::CGrowArray<std::uint8_t, 1, 0> m_busy; // per word: whether it is busy
    std::int32_t m_above = 0;
    std::int32_t m_row = 1;
    std::int32_t m_below = 2;
};

} // namespace Image
