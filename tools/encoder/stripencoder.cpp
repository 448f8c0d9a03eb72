// The strip encoder: lists each band's pixels in the decoder's visiting order with their contexts and
// hands them to the band coder. In mode 0 each row is classified by the decoder's own ClassifyRow, so
// that both sides cut the row into the same segments.
#include "encoder/stripencoder.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

#include "encoder/bandcoder.h"
#include "pixelclasses.h"
#include "quarto/errors.h"

namespace Pellix {
namespace {

// The rebuild's int32 arithmetic holds for at most 10,737,417 symbols of one context in a band.
constexpr std::int64_t kMaxBandPixels = 10737417;
// Without a reference no row is classified, so all pixels of the strip share this one context.
constexpr std::uint8_t kContextWithoutReference = 1;

void CheckStrip(std::span<const std::uint8_t> levels, std::int32_t width, std::int32_t rows) {
    if (width < 1 || rows < 1)
        throw std::invalid_argument("strip encoder: width and rows must be at least 1");
    // Tests a full band of 32 rows even when the strip is shorter, in 64 bits so that the product
    // cannot overflow. The widest row accepted is 335544 pixels: 335544 x 32 = 10737408.
    if (std::int64_t(width) * kBandRows > kMaxBandPixels) {
        throw std::invalid_argument("strip encoder: rows of " + std::to_string(width) +
                                    " pixels are wider than the encoder takes (" +
                                    std::to_string(kMaxBandPixels / kBandRows) + ")");
    }
    // Both encoders index `levels` by row and width without further bounds checks, so they rely on
    // this exact size.
    if (levels.size() != std::size_t(width) * std::size_t(rows)) {
        throw std::invalid_argument("strip encoder: level count is not width x rows");
    }
    if (std::any_of(levels.begin(), levels.end(), [](std::uint8_t level) { return level > 63; })) {
        throw std::invalid_argument("strip encoder: level above 63");
    }
}

// Increasing runs inside [0, width), not overlapping (touching allowed), one end mark at the end.
void CheckRunList(const std::vector<std::int32_t>& list, std::int32_t width, std::size_t row) {
    // `row` counts from the strip's first row, not the image's; an index equal to the row count
    // means the list of the row below the strip.
    auto fail = [row](const char* what) {
        throw std::invalid_argument("strip encoder: run list of row " + std::to_string(row) + ": " + what);
    };
    // The emptiness test must come first, since back() on an empty vector is undefined.
    if (list.empty() || list.back() != Qto::kEndOfRuns) fail("no end mark at its end");
    std::int32_t previousEnd = 0;
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        if (list[i] == Qto::kEndOfRuns) fail("end mark before its end");
        const std::int32_t start = Image::RunStart(list[i]);
        const std::int32_t end = Image::RunEnd(list[i]);
        // Starting previousEnd at 0 also rejects negative starts. In a row 10 wide, runs 2 to 5
        // and 5 to 7 pass because 5 is not below 5, while 2 to 5 and 4 to 7 fail.
        if (start < previousEnd || end <= start || end > width)
            fail("runs out of order, empty or beyond the row");
        previousEnd = end;
    }
}

void CheckReference(std::int32_t width, std::int32_t rows,
                    std::span<const std::vector<std::int32_t>> runLists) {
    if (width > Image::kMaxWidthWithReference)
        throw std::invalid_argument("strip encoder: mode 0 rows are at most 32767 wide");
    if (runLists.size() != std::size_t(rows) && runLists.size() != std::size_t(rows) + 1) {
        throw std::invalid_argument(
            "strip encoder: need one run list per row, and at most one for the row below");
    }
    // The extra list for the row below is checked like the others, because it takes part in
    // classifying the strip's last row.
    for (std::size_t r = 0; r < runLists.size(); ++r) CheckRunList(runLists[r], width, r);
}

// The view owns nothing and spans the whole list, end mark included; the vector must stay alive
// and unchanged while the view is in use.
Image::CRunListView View(const std::vector<std::int32_t>& list) {
    return Image::CRunListView{list.data(), list.data() + list.size()};
}

// The decoder's classification of one row, with framework exceptions turned into the tools' own.
void ClassifyRow(Image::CPixelClasses& classes, Image::CRunListView row, Image::CRunListView above,
                 Image::CRunListView below, std::uint8_t* rowStart, std::size_t rowIndex) {
    // The exceptions arrive as pointers, so each handler has to release its object with Delete()
    // before throwing the replacement. Handlers are tried in order: the memory case stands first
    // to be reported as bad_alloc rather than as bad reference runs.
    try {
        classes.ClassifyRow(row, above, below, rowStart);
    } catch (Qto::CMemoryException* e) {
        e->Delete();
        throw std::bad_alloc();
    } catch (Qto::CException* e) {
        e->Delete();
        throw std::invalid_argument("strip encoder: reference runs of row " + std::to_string(rowIndex) +
                                    " cannot be classified (too many junctions of touching runs)");
    }
}

// Appends a classified row's pixels segment by segment; an empty segment is the junction pixel that
// the decoder codes and then overwrites.
void AppendSegments(const Image::CPixelClasses& classes, const std::uint8_t* rowStart,
                    const std::uint8_t* levels, std::vector<CodedPixel>& band) {
    // The segment list ends at an entry whose `first` is null. Segment pointers become columns by
    // subtracting rowStart, which must therefore be the same buffer that ClassifyRow was given.
    for (const Image::CSegment* segment = classes.Segments(); segment->first != nullptr; ++segment) {
        const std::uint8_t context = std::uint8_t(segment->Context());
        const std::ptrdiff_t first = segment->first - rowStart;
        const std::ptrdiff_t end = segment->end - rowStart;
        // A segment from 5 to 5 adds one entry and uses up no level, whereas one from 5 to 8 adds
        // levels 5, 6 and 7. A band can thus hold more entries than it has pixels.
        if (first == end) band.push_back({context, kJunctionLevel});
        for (std::ptrdiff_t x = first; x < end; ++x) band.push_back({context, std::int8_t(levels[x])});
    }
}

} // namespace

EncodedStrip EncodeStripWithoutReference(std::span<const std::uint8_t> levels, std::int32_t width,
                                         std::int32_t rows, std::optional<HeaderBytes> firstBandHeader) {
    CheckStrip(levels, width, rows);
    CBandCoder coder(true, firstBandHeader);
    std::vector<CodedPixel> band;
    for (std::int32_t first = 0; first < rows; first += kBandRows) {
        // A strip of 70 rows is cut into bands of 32, 32 and 6 rows.
        const std::int32_t bandRows = std::min(kBandRows, rows - first);
        const auto bandLevels = levels.subspan(std::size_t(first) * width, std::size_t(bandRows) * width);
        band.clear();
        for (std::uint8_t level : bandLevels) band.push_back({kContextWithoutReference, std::int8_t(level)});
        coder.CodeBand(band);
    }
    // Braced initialisers are evaluated left to right, so CodeTables() is called before
    // TakeData(), and both only after the last band is coded.
    return EncodedStrip{coder.CodeTables(), coder.TakeData()};
}

EncodedStrip EncodeStripWithReference(std::span<const std::uint8_t> levels, std::int32_t width,
                                      std::int32_t rows, std::span<const std::vector<std::int32_t>> runLists,
                                      std::optional<HeaderBytes> firstBandHeader) {
    // CheckStrip has to pass before anything is sized from the width, and CheckReference before
    // any list is viewed or indexed by row.
    CheckStrip(levels, width, rows);
    CheckReference(width, rows, runLists);
    Image::CPixelClasses classes(width);
    std::vector<std::uint8_t> rowPositions(
        static_cast<std::size_t>(width)); // segments point into it; never read
    CBandCoder coder(false, firstBandHeader);
    std::vector<CodedPixel> band;
    for (std::int32_t first = 0; first < rows; first += kBandRows) {
        band.clear();
        for (std::int32_t r = first; r < std::min(first + kBandRows, rows); ++r) {
            const std::size_t row = std::size_t(r);
            // The neighbour is looked up in the strip, not the band: row 32 opens the second band
            // yet still gets list 31 as its row above.
            const Image::CRunListView above = r > 0 ? View(runLists[row - 1]) : Image::CRunListView{};
            // For the last strip row this finds a list only if the caller passed the extra one.
            // With 64 rows and 65 lists, row 63 gets list 64; with 64 lists it gets an empty view.
            const Image::CRunListView below =
                row + 1 < runLists.size() ? View(runLists[row + 1]) : Image::CRunListView{};
            ClassifyRow(classes, View(runLists[row]), above, below, rowPositions.data(), row);
            // `classes` is reused for each row, so its segments are copied into the band before
            // the next row is classified.
            AppendSegments(classes, rowPositions.data(), levels.data() + row * std::size_t(width), band);
        }
        coder.CodeBand(band);
    }
    return EncodedStrip{coder.CodeTables(), coder.TakeData()};
}

} // namespace Pellix
