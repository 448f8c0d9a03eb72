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
enum class DecodeVariant;

class CClassBitmaps {
public:
    // Machine words: 64 columns each where registers are that wide.
    using Word = std::conditional_t<sizeof(void*) >= 8, std::uint64_t, std::uint32_t>;
    static constexpr std::int32_t kWordBits = sizeof(Word) * 8;

    // For rows of `width` columns, at least 1; rows beyond kMaxClassifiedWidth are never classified,
    // so no more columns are kept.
    explicit CClassBitmaps(std::int32_t width);
    CClassBitmaps(const CClassBitmaps&) = delete;
    CClassBitmaps& operator=(const CClassBitmaps&) = delete;

    // Takes the three lists of a row. FollowsPrevious: `row` and `above` are the lists the previous
    // call took as the row below and the row, so that their bitmaps are kept. False when a list is
    // not separated: the row is for the list operations.
    bool Take(CRunListView row, CRunListView above, CRunListView below, bool followsPrevious);

    // The segments of the row taken last, with their routines, from `rowStart`, and the end entry.
    // Internal error when they do not fit `capacity` entries.
    void WriteSegments(CSegment* segments, std::int32_t capacity, std::uint8_t* rowStart,
                       DecodeVariant variant) const;

private:
    struct CRowBits {
        const std::int32_t* list = nullptr; // the list the bits were made from
        bool exists = false;
        bool separated = true;
        Word* words = nullptr;
    };

    void Load(CRowBits& bits, CRunListView list);
    [[gnu::always_inline]] Word Interior(std::int32_t word) const noexcept;

    std::int32_t m_width;
    std::int32_t m_wordCount;
    Qto::CGrowArray<Word, 1, 0> m_storage; // three rows of m_wordCount words
    CRowBits m_rows[3];                    // the rows above, of and below the row, by the indices below
    std::int32_t m_above = 0;
    std::int32_t m_row = 1;
    std::int32_t m_below = 2;
};

} // namespace Image
