// The bitmap classification of rows with separated run lists.
//
// With separated lists the class table applies column by column, and the list operations give
// exactly its classes, each class list as maximal stretches that never touch one another, so their
// segments are the row's maximal stretches of one class. Column c of a word's bits:
//   same on the left  = c > 0 and the row's bit c - 1 equals bit c,
//   same on the right = c < width - 1 and bit c + 1 equals bit c,
//   neighbours agree  = in a run: the rows above and below (those that exist) are in a run at c;
//                       in a gap: neither is,
//   interior          = all three; the class is run or gap by the row's bit, interior or edge.
#include "classbitmaps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "pixelclasses.h"
#include "quarto/errors.h"

namespace Image {

namespace {

using Word = CClassBitmaps::Word;
constexpr std::int32_t kWordBits = CClassBitmaps::kWordBits;
constexpr Word kAllOnes = ~Word{0};

// Sets columns [start, end), start < end.
void SetColumns(Word* words, std::int32_t start, std::int32_t end) noexcept {
    const std::int32_t first = start / kWordBits;
    const std::int32_t last = (end - 1) / kWordBits;
    const Word fromStart = kAllOnes << (start % kWordBits);
    const Word toEnd = kAllOnes >> (kWordBits - 1 - (end - 1) % kWordBits);
    if (first == last) {
        words[first] |= fromStart & toEnd;
        return;
    }
    words[first] |= fromStart;
    std::fill(words + first + 1, words + last, kAllOnes);
    words[last] |= toEnd;
}

// The class of a column from its run bit and its interior bit.
constexpr PixelClass kClassOf[4] = {PixelClass::GapEdge, PixelClass::GapInterior, PixelClass::RunEdge,
                                    PixelClass::RunInterior};

} // namespace

CClassBitmaps::CClassBitmaps(std::int32_t width)
    : m_width(width), m_wordCount((std::min(width, kMaxWidthWithReference) + kWordBits - 1) / kWordBits) {
    Qto::Require(width >= 1);
    m_storage.Reserve(std::int64_t{5} * m_wordCount);
    for (std::int32_t i = 0; i < 3; ++i) m_rows[i].words = m_storage.Data() + i * m_wordCount;
    m_interior = m_storage.Data() + 3 * m_wordCount;
    m_changes = m_storage.Data() + 4 * m_wordCount;
    m_busy.Reserve(m_wordCount);
}

// Sets the bits of a list's runs, and tells whether it is separated (IsSeparatedRunList) in the same
// pass: each run is checked before its bits are set, and a list that is not separated leaves the bits
// unfinished, for nothing reads them then.
void CClassBitmaps::Load(CRowBits& bits, CRunListView list) {
    bits.list = list.first;
    bits.exists = list.Exists();
    bits.separated = true;
    if (!bits.exists) return;
    std::fill(bits.words, bits.words + m_wordCount, Word{0});
    std::int32_t previousEnd = -1; // a first run may start at column 0
    for (const std::int32_t* entry = list.first; entry < list.limit && *entry != Qto::kEndOfRuns; ++entry) {
        const std::int32_t start = RunStart(*entry);
        const std::int32_t end = RunEnd(*entry);
        if (start <= previousEnd || end <= start || end > m_width) {
            bits.separated = false;
            return;
        }
        SetColumns(bits.words, start, end);
        previousEnd = end;
    }
}

bool CClassBitmaps::Take(CRunListView row, CRunListView above, CRunListView below, bool followsPrevious) {
    if (followsPrevious) {
        // The row below becomes the row, the row the row above; the old row above's bits are free.
        Qto::Require(row.first == m_rows[m_below].list && above.first == m_rows[m_row].list);
        const std::int32_t free = m_above;
        m_above = m_row;
        m_row = m_below;
        m_below = free;
    } else {
        Load(m_rows[m_above], above);
        Load(m_rows[m_row], row);
    }
    Load(m_rows[m_below], below);
    return m_rows[m_above].separated && m_rows[m_row].separated && m_rows[m_below].separated;
}

// The interior bits of one word of the row.
inline CClassBitmaps::Word CClassBitmaps::Interior(std::int32_t word) const noexcept {
    const Word* row = m_rows[m_row].words;
    const Word bits = row[word];
    const Word before = word > 0 ? row[word - 1] >> (kWordBits - 1) : 0;
    const Word after = word + 1 < m_wordCount ? row[word + 1] << (kWordBits - 1) : 0;
    Word sameLeft = ~(bits ^ (bits << 1 | before));
    Word sameRight = ~(bits ^ (bits >> 1 | after));
    if (word == 0) sameLeft &= ~Word{1};
    if (word == (m_width - 1) / kWordBits) sameRight &= ~(Word{1} << ((m_width - 1) % kWordBits));
    const CRowBits& above = m_rows[m_above];
    const CRowBits& below = m_rows[m_below];
    const Word aboveRuns = above.exists ? above.words[word] : 0;
    const Word belowRuns = below.exists ? below.words[word] : 0;
    const Word runsAgree = (above.exists ? aboveRuns : kAllOnes) & (below.exists ? belowRuns : kAllOnes);
    const Word gapsAgree = ~(aboveRuns | belowRuns);
    return sameLeft & sameRight & ((bits & runsAgree) | (~bits & gapsAgree));
}

// Where a segment ends: the columns whose run bit or interior bit differs from the column before.
inline CClassBitmaps::Word CClassBitmaps::Changes(std::int32_t word) const noexcept {
    const Word runs = m_rows[m_row].words[word];
    const Word interior = m_interior[word];
    const Word previousRun = word > 0 ? m_rows[m_row].words[word - 1] >> (kWordBits - 1) : 0;
    const Word previousInterior = word > 0 ? m_interior[word - 1] >> (kWordBits - 1) : 0;
    Word changes = (runs ^ (runs << 1 | previousRun)) | (interior ^ (interior << 1 | previousInterior));
    if (word == 0) changes &= ~Word{1};
    if (word == m_wordCount - 1 && m_width % kWordBits != 0) changes &= ~(kAllOnes << (m_width % kWordBits));
    return changes;
}

void CClassBitmaps::WriteSegments(CSegment* segments, std::int32_t capacity, std::uint8_t* rowStart,
                                  const CSegmentRoutines& routines) const {
    DecodeSegmentRoutine routineOf[4];
    for (std::int32_t kind = 0; kind < 4; ++kind) routineOf[kind] = routines.Of(kClassOf[kind]);
    const Word* row = m_rows[m_row].words;
    std::int32_t count = 0;
    std::int32_t start = 0;
    std::uint32_t kind = static_cast<std::uint32_t>((row[0] & 1) << 1 | (m_interior[0] & 1));
    const auto emit = [&](std::int32_t end) {
        // The end entry needs one more place.
        Qto::Require(count < capacity - 1);
        segments[count++] = CSegment{routineOf[kind], rowStart + start, rowStart + end, kClassOf[kind]};
        start = end;
    };
    for (std::int32_t word = 0; word < m_wordCount; ++word) {
        const Word runs = row[word];
        const Word interior = m_interior[word];
        for (Word changes = m_changes[word]; changes != 0; changes &= changes - 1) {
            const std::int32_t bit = std::countr_zero(changes);
            emit(word * kWordBits + bit);
            kind = static_cast<std::uint32_t>(((runs >> bit) & 1) << 1 | ((interior >> bit) & 1));
        }
    }
    emit(m_width);
    segments[count] = CSegment{nullptr, nullptr, nullptr, PixelClass::RunInterior};
}

namespace {

// Byte i of kSpread[b] is bit i of b.
constexpr auto kSpread = [] {
    std::array<std::uint64_t, 256> spread{};
    for (std::uint32_t b = 0; b < 256; ++b)
        for (std::uint32_t i = 0; i < 8; ++i) spread[b] |= std::uint64_t{(b >> i) & 1} << (8 * i);
    return spread;
}();

// The context of a column, kClassOf[run bit × 2 + interior bit], is 3 − (interior bit × 2 + run bit).
static_assert(static_cast<int>(kClassOf[0]) == 3 && static_cast<int>(kClassOf[1]) == 1 &&
              static_cast<int>(kClassOf[2]) == 2 && static_cast<int>(kClassOf[3]) == 0);

// At least `count` bits set, for a small count: clearing the lowest set bit count - 1 times leaves one.
constexpr bool HasBitsSet(CClassBitmaps::Word bits, std::int32_t count) noexcept {
    for (std::int32_t i = 1; i < count; ++i) bits &= bits - 1;
    return bits != 0;
}

} // namespace

void CClassBitmaps::Analyse(std::uint8_t* contexts) {
    constexpr std::uint64_t kThrees = 0x0303030303030303;
    const Word* row = m_rows[m_row].words;
    for (std::int32_t word = 0; word < m_wordCount; ++word) m_interior[word] = Interior(word);
    for (std::int32_t word = 0; word < m_wordCount; ++word) {
        m_changes[word] = Changes(word);
        const bool busy = HasBitsSet(m_changes[word], kBusyChanges);
        m_busy[word] = busy;
        if (!busy) continue;
        const Word runs = row[word];
        const Word interior = m_interior[word];
        for (std::int32_t byte = 0; byte < kWordBits / 8; ++byte) {
            const std::uint64_t runBytes = kSpread[(runs >> (8 * byte)) & 0xFF];
            const std::uint64_t interiorBytes = kSpread[(interior >> (8 * byte)) & 0xFF];
            const std::uint64_t eight = kThrees - (interiorBytes << 1 | runBytes);
            std::memcpy(contexts + word * kWordBits + byte * 8, &eight, sizeof eight);
        }
    }
}

std::int32_t CClassBitmaps::SegmentEnd(std::int32_t column) const noexcept {
    std::int32_t word = column / kWordBits;
    // The changes after the column: shifted twice, since a shift by the word's width is undefined.
    Word changes = m_changes[word] & (kAllOnes << (column % kWordBits) << 1);
    while (changes == 0) {
        if (++word == m_wordCount) return m_width;
        changes = m_changes[word];
    }
    return word * kWordBits + std::countr_zero(changes);
}

std::int32_t CClassBitmaps::ContextAt(std::int32_t column) const noexcept {
    const std::int32_t word = column / kWordBits;
    const std::int32_t bit = column % kWordBits;
    const auto run = static_cast<std::int32_t>((m_rows[m_row].words[word] >> bit) & 1);
    const auto interior = static_cast<std::int32_t>((m_interior[word] >> bit) & 1);
    return 3 - (interior * 2 + run);
}

} // namespace Image
