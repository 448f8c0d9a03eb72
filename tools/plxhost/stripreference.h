// The reference image one strip's decoder reads, made from the packed mask by the worker that decodes
// the strip: the run lists of the strip's rows and the row below it in one block, handed out in place
// (the decoder copies what it keeps), as a host that holds its image as runs would.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/netpbm.h"
#include "quarto/hostobjects.h"

namespace Pellix {

class CStripReference final : public Qto::IReferenceImage,
                              public Qto::IRLEImageReader,
                              public Qto::IImageSize {
public:
    // Rows `first` .. `first` + `rows` - 1 of `mask` (clipped to the image); other rows are white.
    CStripReference(const PackedBilevelImage& mask, std::int32_t first, std::int32_t rows);
    // Every row white.
    CStripReference(std::int32_t width, std::int32_t height) noexcept
        : m_width(width), m_height(height), m_first(0) {}

    Qto::CPtr<Qto::IImageSize> GetSize() override { return Qto::CPtr<Qto::IImageSize>(this); }
    std::int32_t GetPlaneCount() override { return 0; }
    Qto::CPtr<Qto::IObject> GetRowSource() override {
        return Qto::CPtr<Qto::IObject>(static_cast<Qto::IRLEImageReader*>(this));
    }
    std::int32_t GetWidth() const override { return m_width; }
    std::int32_t GetHeight() const override { return m_height; }
    // A row outside the image is an internal error.
    const std::int32_t* GetRowRuns(std::int32_t row) override;
    void ReleaseRowRuns(std::int32_t) override {}

private:
    std::int32_t m_width;
    std::int32_t m_height;
    std::int32_t m_first;
    std::vector<std::int32_t> m_entries; // each row's runs and its end mark, row after row
    std::vector<std::uint32_t> m_starts; // where each row's list begins in m_entries
};

} // namespace Pellix
