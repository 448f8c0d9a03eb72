// Host::CReferenceImage and its row source: run lists per row, copied out fresh on every request.
#include "referenceimage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "quarto/errors.h"

namespace Host {

namespace {

// Columns of a run entry are signed 16-bit numbers: a row from pixels holds at most 32767 of them.
constexpr std::int32_t kMaxPixelWidth = 32767;

} // namespace

// Turns pixels into run lists per row and serves them as a reference image. FromPicture and
// FromPackedRows expand their input to one byte per pixel and pass it to FromPixels, which calls
// this function for each row; FromRunLists takes finished lists unchecked. The image owns its size
// object and two row sources, of which GetRowSource hands out one. CRunRowSource keeps each copied
// list alive from GetRowRuns until the matching ReleaseRowRuns.
std::vector<std::int32_t> RunsOfPixels(const std::uint8_t* pixels, std::int32_t width) {
    Qto::Require(width >= 0 && width <= kMaxPixelWidth);
    std::vector<std::int32_t> runs;
    std::int32_t x = 0;
    while (x < width) {
        while (x < width && pixels[x] == 0) ++x;
        if (x == width) break;
        const std::int32_t first = x;
        while (x < width && pixels[x] != 0) ++x;
        // x is already one past the last black pixel: 0 1 1 0 1 gives the runs 1 to 3 and 4 to 5,
        // stored as 0x00030001 and 0x00050004.
        runs.push_back(MakeRun(first, x));
    }
    return runs;
}

namespace {

// Up to eight bytes of a packed row as one word, its first pixel in the most significant bit.
std::uint64_t PixelWord(const std::uint8_t* bits, std::size_t bytes) noexcept {
    std::uint64_t value = 0;
    // A whole word by a copy of fixed size, which compiles to one load; only a row's last word calls
    // the library.
    if (bytes == sizeof value)
        std::memcpy(&value, bits, sizeof value);
    else
        std::memcpy(&value, bits, bytes);
    // A little-endian load puts the first byte lowest; the swap moves it to the top. A lone byte
    // 0x80 becomes 0x8000000000000000, and the bytes not filled stay white.
    if constexpr (std::endian::native == std::endian::little) value = __builtin_bswap64(value);
    return value;
}

} // namespace

void AppendRunsOfPackedRow(const std::uint8_t* bits, std::int32_t width, std::vector<std::int32_t>& runs) {
    Qto::Require(width >= 0 && width <= kMaxPixelWidth);
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    // These two live across words, so a run that crosses a 64-pixel border comes out as one entry.
    bool black = false;
    std::int32_t first = 0;
    for (std::size_t at = 0; at < rowBytes; at += 8) {
        const std::size_t bytes = std::min<std::size_t>(8, rowBytes - at);
        const auto base = static_cast<std::int32_t>(at * 8);
        std::uint64_t word = PixelWord(bits + at, bytes);
        const std::int32_t pixels = std::min<std::int32_t>(64, width - base);
        // At width 70 the second word has 6 pixels, and the shift by 58 keeps its top 6 bits.
        // pixels is at least 1 here, so the shift stays below 64.
        if (pixels < 64) word &= ~std::uint64_t(0) << (64 - pixels); // padding is white
        // Each turn finds the next pixel unlike the one before it: a change of colour.
        std::uint64_t changes = black ? ~word : word;
        // Example: a word starting 0110 and otherwise white. The first turn skips 1 zero and sets
        // first to base + 1; changes is inverted, the next turn skips 2 more, and the run base + 1
        // to base + 3 is stored. The third finds rest 0 and stops.
        std::int32_t used = 0;
        while (used < 64) {
            // Zeros shifted in from the right mean no change, so a position found always lies
            // inside the word.
            const std::uint64_t rest = changes << used;
            if (rest == 0) break;
            used += std::countl_zero(rest);
            if (black) {
                runs.push_back(MakeRun(first, base + used));
            } else {
                first = base + used;
            }
            black = !black;
            changes = ~changes;
        }
    }
    // Needed when the last word is full: at width 64, all black, no white padding bit ends the
    // run, so it is closed at the width.
    if (black) runs.push_back(MakeRun(first, width));
}

CRunRowSource::CRunRowSource(std::int32_t height, std::vector<std::vector<std::int32_t>> lists)
    : m_height(height), m_lists(std::move(lists)) {}

CRunRowSource::~CRunRowSource() = default;

const std::int32_t* CRunRowSource::GetRowRuns(std::int32_t row) {
    ++m_getCalls;
    m_countAtLastGet = GetReferenceCount();
    // Recorded before the range check, so RequestedRows also lists rows that are then refused.
    m_requested.push_back(row);
    if (row < 0 || row >= m_height) {
        ++m_misuses;
        Qto::FailInternalError();
    }
    static const std::vector<std::int32_t> kEmpty;
    const std::vector<std::int32_t>& list =
        row < static_cast<std::int32_t>(m_lists.size()) ? m_lists[static_cast<std::size_t>(row)] : kEmpty;
    auto entries = std::make_unique<std::int32_t[]>(list.size() + 1);
    std::copy(list.begin(), list.end(), entries.get());
    entries[list.size()] = Qto::kEndOfRuns;
    // Growing m_out moves only the unique_ptrs, not their arrays, so pointers handed out earlier
    // stay valid.
    m_out.push_back({row, std::move(entries)});
    return m_out.back().entries.get();
}

void CRunRowSource::ReleaseRowRuns(std::int32_t row) {
    ++m_releaseCalls;
    // The latest list of that row goes back.
    auto it =
        std::find_if(m_out.rbegin(), m_out.rend(), [row](const COutstanding& o) { return o.row == row; });
    // Unlike a bad row in GetRowRuns, a release with no list out is only counted and raises
    // nothing.
    if (it == m_out.rend()) {
        ++m_misuses;
        return;
    }
    // erase needs a forward iterator, and base() of a reverse iterator points one element further
    // on, hence the next. With lists out for rows 2, 5, 2, releasing row 2 erases the third.
    m_out.erase(std::next(it).base());
}

Qto::CPtr<CReferenceImage> CReferenceImage::FromRunLists(std::int32_t width, std::int32_t height,
                                                         std::vector<std::vector<std::int32_t>> lists) {
    return Qto::CPtr<CReferenceImage>(new CReferenceImage(width, height, std::move(lists)));
}

Qto::CPtr<CReferenceImage> CReferenceImage::FromPixels(std::int32_t width, std::int32_t height,
                                                       const std::vector<std::uint8_t>& pixels) {
    // The signs are checked before the casts, which would turn a negative size into a huge one.
    Qto::Require(width >= 0 && height >= 0 &&
                 pixels.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::vector<std::vector<std::int32_t>> lists;
    for (std::int32_t y = 0; y < height; ++y)
        lists.push_back(RunsOfPixels(pixels.data() + static_cast<std::size_t>(y) * width, width));
    return FromRunLists(width, height, std::move(lists));
}

Qto::CPtr<CReferenceImage> CReferenceImage::FromPackedRows(std::int32_t width, std::int32_t height,
                                                           const std::uint8_t* bits,
                                                           std::int32_t bytesPerRow) {
    // Rows may be longer than the pixels need; the extra bytes are skipped.
    Qto::Require(width >= 0 && height >= 0 && bytesPerRow >= (width + 7) / 8);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = bits + static_cast<std::size_t>(y) * bytesPerRow;
        // Pixel 10 is in byte 1, shifted right by 5.
        for (std::int32_t x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] = (row[x / 8] >> (7 - x % 8)) & 1;
    }
    return FromPixels(width, height, pixels);
}

Qto::CPtr<CReferenceImage> CReferenceImage::FromPicture(const std::vector<std::string>& rows) {
    const std::int32_t height = static_cast<std::int32_t>(rows.size());
    // The first row sets the width, and a later row of another length fails the check below.
    const std::int32_t width = rows.empty() ? 0 : static_cast<std::int32_t>(rows[0].size());
    std::vector<std::uint8_t> pixels;
    for (const std::string& row : rows) {
        Qto::Require(static_cast<std::int32_t>(row.size()) == width);
        for (char c : row) pixels.push_back(c == '#' ? 1 : 0);
    }
    return FromPixels(width, height, pixels);
}

CReferenceImage::CReferenceImage(std::int32_t width, std::int32_t height,
                                 std::vector<std::vector<std::int32_t>> lists)
    : m_width(width), m_height(height), m_size(new CImageSize(width, height)),
      m_rows(new CRunRowSource(height, std::move(lists))), m_plainRows(new CPlainRowSource()) {}

Qto::CPtr<Qto::IImageSize> CReferenceImage::GetSize() {
    ++m_sizeCalls;
    return Qto::CPtr<Qto::IImageSize>(m_size.Get());
}

std::int32_t CReferenceImage::GetPlaneCount() {
    ++m_planeCountCalls;
    return m_planeCount;
}

Qto::CPtr<Qto::IObject> CReferenceImage::GetRowSource() {
    ++m_rowSourceCalls;
    // The call is counted either way, and the switch can change between calls since both sources
    // exist from construction.
    if (m_withoutReader) return Qto::CPtr<Qto::IObject>(m_plainRows.Get());
    return Qto::CPtr<Qto::IObject>(m_rows.Get());
}

void CReferenceImage::SetReportedSize(std::int32_t width, std::int32_t height) {
    // Only the size object is replaced: GetWidth, GetHeight and the rows keep the real numbers,
    // and a size object handed out earlier keeps its old ones.
    m_size = new CImageSize(width, height);
}

std::int32_t CReferenceImage::GetCallCount() const noexcept {
    // Calls on the size object itself are not counted.
    return m_sizeCalls + m_planeCountCalls + m_rowSourceCalls + m_rows.Get()->GetRowRunsCallCount() +
           m_rows.Get()->GetReleaseRowRunsCallCount();
}

} // namespace Host
