// Run lists from bilevel rows: one scan per row.
#include "encoder/runlists.h"

#include <stdexcept>

#include "pixelclasses.h"
#include "quarto/hostobjects.h"

namespace Pellix {

// Scans left to right with one cursor, so runs come out in increasing column order. With width 5,
// the bytes 0, 1, 1, 0, 1 give the runs 1 to 3 and 4 to 5, each end exclusive, then the end mark.
// A row without black pixels, or of width 0, gives the mark alone.
std::vector<std::int32_t> RunListOfRow(const std::uint8_t* row, std::int32_t width) {
    std::vector<std::int32_t> list;
    for (std::int32_t x = 0; x < width;) {
        if (row[x] == 0) {
            ++x;
            continue;
        }
        const std::int32_t start = x;
        while (x < width && row[x] != 0) ++x;
        // The scan stopped at a zero byte or the row's edge, so the next run starts at least one
        // column later: lists made here never hold touching runs.
        list.push_back(Image::MakeRun(start, x));
    }
    list.push_back(Qto::kEndOfRuns);
    return list;
}

namespace {

template <class Mask> void CheckRows(const Mask& mask, std::int32_t first, std::int32_t last) {
    // Also keeps each column after a run, at most the width, within a signed 16-bit half.
    if (mask.width > Image::kMaxWidthWithReference)
        throw std::invalid_argument("run lists: mask wider than 32767");
    if (first < 0 || last < first || last >= mask.height)
        throw std::invalid_argument("run lists: rows outside the mask");
}

} // namespace

std::vector<std::vector<std::int32_t>> RunListsOfRows(const BilevelImage& mask, std::int32_t first,
                                                      std::int32_t last) {
    CheckRows(mask, first, last);
    std::vector<std::vector<std::int32_t>> lists;
    for (std::int32_t y = first; y <= last; ++y) lists.push_back(RunListOfRow(mask.Row(y), mask.width));
    return lists;
}

std::vector<std::vector<std::int32_t>> RunListsOfRows(const PackedBilevelImage& mask, std::int32_t first,
                                                      std::int32_t last) {
    CheckRows(mask, first, last);
    std::vector<std::vector<std::int32_t>> lists;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(mask.width));
    for (std::int32_t y = first; y <= last; ++y) {
        // One buffer serves all rows, because RunListOfRow keeps no pointer into it.
        UnpackRow(mask, y, row.data());
        lists.push_back(RunListOfRow(row.data(), mask.width));
    }
    return lists;
}

} // namespace Pellix
