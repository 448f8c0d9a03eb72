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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    bits.blank = false;
    if (!bits.exists) return;
    bits.blank = list.first == list.limit || *list.first == Qto::kEndOfRuns;
    std::fill(bits.words, bits.words + m_wordCount, Word{0});
    CSeparatedRuns separated(m_width);
    for (const std::int32_t* entry = list.first; entry < list.limit && *entry != Qto::kEndOfRuns; ++entry) {
        const std::int32_t start = RunStart(*entry);
        const std::int32_t end = RunEnd(*entry);
        if (!separated.Takes(start, end)) {
            bits.separated = false;
            return;
        }
        SetColumns(bits.words, start, end);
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

// The contexts of a busy word's columns, one byte each, kClassOf[run bit × 2 + interior bit], which
// is 3 − (interior bit × 2 + run bit).
#if defined(__SSE2__)
// 16 bits to 16 bytes: each byte the bit of its place, all ones or zero.
[[gnu::always_inline]] inline __m128i SpreadBits(std::uint32_t bits) noexcept {
    const __m128i place = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(bits));
    bytes = _mm_unpacklo_epi8(bytes, bytes);  // b0 b0 b1 b1
    bytes = _mm_unpacklo_epi16(bytes, bytes); // b0 × 4, b1 × 4
    bytes = _mm_unpacklo_epi32(bytes, bytes); // b0 × 8, b1 × 8
    return _mm_cmpeq_epi8(_mm_and_si128(bytes, place), place);
}

void WriteContexts(CClassBitmaps::Word runs, CClassBitmaps::Word interior, std::uint8_t* contexts) noexcept {
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i twos = _mm_set1_epi8(2);
    for (std::int32_t part = 0; part < kWordBits / 16; ++part) {
        const __m128i run = SpreadBits(static_cast<std::uint32_t>(runs >> (16 * part)) & 0xFFFF);
        const __m128i inside = SpreadBits(static_cast<std::uint32_t>(interior >> (16 * part)) & 0xFFFF);
        const __m128i context = _mm_or_si128(_mm_andnot_si128(inside, twos), _mm_andnot_si128(run, ones));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(contexts + 16 * part), context);
    }
}
#else
// Byte i of kSpread[b] is bit i of b.
constexpr auto kSpread = [] {
    std::array<std::uint64_t, 256> spread{};
    for (std::uint32_t b = 0; b < 256; ++b)
        for (std::uint32_t i = 0; i < 8; ++i) spread[b] |= std::uint64_t{(b >> i) & 1} << (8 * i);
    return spread;
}();

void WriteContexts(CClassBitmaps::Word runs, CClassBitmaps::Word interior, std::uint8_t* contexts) noexcept {
    constexpr std::uint64_t kThrees = 0x0303030303030303;
    for (std::int32_t byte = 0; byte < kWordBits / 8; ++byte) {
        const std::uint64_t runBytes = kSpread[(runs >> (8 * byte)) & 0xFF];
        const std::uint64_t interiorBytes = kSpread[(interior >> (8 * byte)) & 0xFF];
        const std::uint64_t eight = kThrees - (interiorBytes << 1 | runBytes);
        std::memcpy(contexts + byte * 8, &eight, sizeof eight);
    }
}
#endif

// The context of a column, kClassOf[run bit × 2 + interior bit], is 3 − (interior bit × 2 + run bit).
static_assert(static_cast<int>(kClassOf[0]) == 3 && static_cast<int>(kClassOf[1]) == 1 &&
              static_cast<int>(kClassOf[2]) == 2 && static_cast<int>(kClassOf[3]) == 0);

// At least `count` bits set, for a small count: clearing the lowest set bit count - 1 times leaves one.
constexpr bool HasBitsSet(CClassBitmaps::Word bits, std::int32_t count) noexcept {
    for (std::int32_t i = 1; i < count; ++i) bits &= bits - 1;
    return bits != 0;
}

// The interior bits of one word of the row, `runs`, between the row's column before it (at bit 0 of
// `before`) and after it (at the top bit of `after`), with the words of the rows above and below;
// an absent row's words are kept by a `keep` of 0. `rightEnds` clears the row's last column.
[[gnu::always_inline]] inline Word InteriorBits(Word runs, Word before, Word after, Word rightEnds,
                                                Word above, Word aboveKeep, Word below,
                                                Word belowKeep) noexcept {
    const Word sameLeft = ~(runs ^ (runs << 1 | before));
    const Word sameRight = ~(runs ^ (runs >> 1 | after)) & rightEnds;
    // An absent row agrees with a run and with a gap: none of its columns are runs for the gaps, all
    // of them for the runs.
    const Word aboveRuns = above & aboveKeep;
    const Word belowRuns = below & belowKeep;
    const Word runsAgree = (aboveRuns | ~aboveKeep) & (belowRuns | ~belowKeep);
    const Word gapsAgree = ~(aboveRuns | belowRuns);
    return sameLeft & sameRight & ((runs & runsAgree) | (~runs & gapsAgree));
}

} // namespace

// One pass over the row's words, in locals: the stores of the results would otherwise make the
// compiler read the object's fields again for every word.
void CClassBitmaps::Analyse(std::uint8_t* contexts) {
    const Word* row = m_rows[m_row].words;
    const Word* above = m_rows[m_above].words;
    const Word* below = m_rows[m_below].words;
    const Word aboveKeep = m_rows[m_above].exists ? kAllOnes : 0;
    const Word belowKeep = m_rows[m_below].exists ? kAllOnes : 0;
    Word* interiorOut = m_interior;
    Word* changesOut = m_changes;
    std::uint8_t* busyOut = m_busy.Data();
    const std::int32_t last = m_wordCount - 1;
    const Word lastColumn = Word{1} << ((m_width - 1) % kWordBits);
    const Word pastWidth = m_width % kWordBits == 0 ? 0 : kAllOnes << (m_width % kWordBits);
    // Column 0 has no left neighbour: a bit before it unlike its own clears its same-on-the-left.
    Word previousRun = ~row[0] & 1;
    Word previousInterior = 0;
    Word changeMask = ~Word{1}; // nor does a segment end at column 0
    // A blank row between rows without runs (or none): all its columns but the first and the last
    // are gap interior, so the words between the first and the last are known.
    const bool blankRows = m_rows[m_row].blank && (m_rows[m_above].blank || !m_rows[m_above].exists) &&
                           (m_rows[m_below].blank || !m_rows[m_below].exists);
    for (std::int32_t word = 0; word <= last; ++word) {
        if (blankRows && word == 1 && last > 1) {
            std::fill(interiorOut + 1, interiorOut + last, kAllOnes);
            std::fill(changesOut + 1, changesOut + last, Word{0});
            std::fill(busyOut + 1, busyOut + last, std::uint8_t{0});
            word = last;
        }
        const Word runs = row[word];
        const bool isLast = word == last;
        const Word after = isLast ? 0 : row[word + 1] << (kWordBits - 1);
        const Word interior = InteriorBits(runs, previousRun, after, isLast ? ~lastColumn : kAllOnes,
                                           above[word], aboveKeep, below[word], belowKeep);
        // Where a segment ends: the columns whose run bit or interior bit differs from the column before.
        if (isLast) changeMask &= ~pastWidth;
        const Word changes =
            ((runs ^ (runs << 1 | previousRun)) | (interior ^ (interior << 1 | previousInterior))) &
            changeMask;
        interiorOut[word] = interior;
        changesOut[word] = changes;
        changeMask = kAllOnes;
        previousRun = runs >> (kWordBits - 1);
        previousInterior = interior >> (kWordBits - 1);
        const bool busy = HasBitsSet(changes, kBusyChanges);
        busyOut[word] = busy;
        if (busy) WriteContexts(runs, interior, contexts + word * kWordBits);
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
