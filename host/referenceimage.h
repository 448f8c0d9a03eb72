// Host::CReferenceImage: a bilevel reference image as a host supplies it, with its size object and a
// row source that reads rows as run lists (IRLEImageReader). Built from pixels (a run is a maximal
// stretch of black pixels) or from any run lists a test wants to hand over; it counts every call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quarto/hostobjects.h"

namespace Host {

// A run entry: first column in the low 16 bits, the column after the last in the high 16 bits.
constexpr std::int32_t MakeRun(std::int32_t first, std::int32_t after) noexcept {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(after) << 16) |
                                     (static_cast<std::uint32_t>(first) & 0xFFFFu));
}

// The runs of black (non-zero) pixels of one row, without the end mark.
std::vector<std::int32_t> RunsOfPixels(const std::uint8_t* pixels, std::int32_t width);
// The same for a packed row (as in PBM: (width + 7) / 8 bytes, the leftmost pixel in the most
// significant bit, 1 = black; the bits after the last pixel are ignored), appended to `runs`. Reads
// 64 pixels a step, so that a mostly white row costs little more than reading it.
void AppendRunsOfPackedRow(const std::uint8_t* bits, std::int32_t width, std::vector<std::int32_t>& runs);

class CImageSize : public Qto::IImageSize {
public:
    CImageSize(std::int32_t width, std::int32_t height) noexcept : m_width(width), m_height(height) {}
    std::int32_t GetWidth() const override { return m_width; }
    std::int32_t GetHeight() const override { return m_height; }

private:
    std::int32_t m_width;
    std::int32_t m_height;
};

// The row source: hands out a fresh copy of a row's list on each GetRowRuns and destroys it at the
// matching ReleaseRowRuns, so that reading a list after giving it back is caught by the sanitizers.
class CRunRowSource : public Qto::IRLEImageReader {
public:
    // `lists[r]` is row r without its end mark; rows beyond the lists are empty.
    CRunRowSource(std::int32_t height, std::vector<std::vector<std::int32_t>> lists);
    ~CRunRowSource() override;

    void ReleaseRowRuns(std::int32_t row) override;
    // A row outside 0 .. height - 1 is an internal error (and counted).
    const std::int32_t* GetRowRuns(std::int32_t row) override;

    std::int32_t GetRowRunsCallCount() const noexcept { return m_getCalls; }
    std::int32_t GetReleaseRowRunsCallCount() const noexcept { return m_releaseCalls; }
    // Lists handed out and not given back.
    std::int32_t GetOutstandingListCount() const noexcept { return static_cast<std::int32_t>(m_out.size()); }
    // ReleaseRowRuns of a row with no list out, and GetRowRuns of a row outside the image.
    std::int32_t GetMisuseCount() const noexcept { return m_misuses; }
    // The rows asked for, in the order of the GetRowRuns calls.
    const std::vector<std::int32_t>& RequestedRows() const noexcept { return m_requested; }
    // This object's reference count as seen by the latest GetRowRuns.
    std::int32_t GetReferenceCountAtLastGet() const noexcept { return m_countAtLastGet; }

private:
    struct COutstanding {
        std::int32_t row;
        std::unique_ptr<std::int32_t[]> entries;
    };

    std::int32_t m_height;
    std::vector<std::vector<std::int32_t>> m_lists;
    std::vector<COutstanding> m_out;
    std::vector<std::int32_t> m_requested;
    std::int32_t m_getCalls = 0;
    std::int32_t m_releaseCalls = 0;
    std::int32_t m_misuses = 0;
    std::int32_t m_countAtLastGet = 0;
};

// A row source without IRLEImageReader.
class CPlainRowSource : public virtual Qto::IObject {};

class CReferenceImage : public Qto::IReferenceImage {
public:
    // From run lists per row, each without its end mark (the row source adds it). Entries are handed
    // over unchanged: touching, overlapping, unordered or outside the row, as the test wants.
    static Qto::CPtr<CReferenceImage> FromRunLists(std::int32_t width, std::int32_t height,
                                                   std::vector<std::vector<std::int32_t>> lists);
    // From one byte per pixel, row by row; non-zero is black.
    static Qto::CPtr<CReferenceImage> FromPixels(std::int32_t width, std::int32_t height,
                                                 const std::vector<std::uint8_t>& pixels);
    // From packed rows of `bytesPerRow` bytes, most significant bit first, 1 = black (as in PBM).
    static Qto::CPtr<CReferenceImage> FromPackedRows(std::int32_t width, std::int32_t height,
                                                     const std::uint8_t* bits, std::int32_t bytesPerRow);
    // From text rows of equal length: '#' is black, anything else white.
    static Qto::CPtr<CReferenceImage> FromPicture(const std::vector<std::string>& rows);

    Qto::CPtr<Qto::IImageSize> GetSize() override;
    std::int32_t GetPlaneCount() override;
    Qto::CPtr<Qto::IObject> GetRowSource() override;

    // Options for tests of a host that breaks the contract.
    void SetPlaneCount(std::int32_t count) noexcept { m_planeCount = count; }
    void SetRowSourceWithoutReader(bool without) noexcept { m_withoutReader = without; }
    // A new size object that gives these numbers instead of the image's own.
    void SetReportedSize(std::int32_t width, std::int32_t height);

    std::int32_t GetWidth() const noexcept { return m_width; }
    std::int32_t GetHeight() const noexcept { return m_height; }
    CRunRowSource& Rows() noexcept { return *m_rows.Get(); }
    CImageSize& Size() noexcept { return *m_size.Get(); }
    std::int32_t GetSizeCallCount() const noexcept { return m_sizeCalls; }
    std::int32_t GetPlaneCountCallCount() const noexcept { return m_planeCountCalls; }
    std::int32_t GetRowSourceCallCount() const noexcept { return m_rowSourceCalls; }
    // Every call the image and its row source have received so far.
    std::int32_t GetCallCount() const noexcept;

private:
    CReferenceImage(std::int32_t width, std::int32_t height, std::vector<std::vector<std::int32_t>> lists);

    std::int32_t m_width;
    std::int32_t m_height;
    Qto::CPtr<CImageSize> m_size;
    Qto::CPtr<CRunRowSource> m_rows;
    Qto::CPtr<CPlainRowSource> m_plainRows;
    std::int32_t m_planeCount = 0;
    bool m_withoutReader = false;
    std::int32_t m_sizeCalls = 0;
    std::int32_t m_planeCountCalls = 0;
    std::int32_t m_rowSourceCalls = 0;
};

} // namespace Host
