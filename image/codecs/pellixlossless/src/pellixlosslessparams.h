// CPellixLosslessParams: the configuration record of one decoding job, filled by the host and read
// once by a decoder; and the creation function registered as "Image.PellixLosslessParams".
#pragma once

#include <cstdint>

#include "pellixlossless/ipellixlosslessparams.h"
#include "quarto/hostobjects.h"
#include "quarto/object.h"
#include "quarto/pointerarray.h"

namespace Image {

class CPellixLosslessParams : public IPellixLosslessParams {
public:
    CPellixLosslessParams() noexcept = default;
    CPellixLosslessParams(const CPellixLosslessParams&) = delete;
    CPellixLosslessParams& operator=(const CPellixLosslessParams&) = delete;
    // Releases the reference image first, then frees the code-table buffer.
    ~CPellixLosslessParams() override;

    std::int32_t GetWidth() const override { return m_width; }
    // A width below 1 is an internal error and leaves the width unchanged.
    void SetWidth(std::int32_t width) override;
    const std::uint8_t* GetCodeTables() const override;
    // Takes over the array's buffer, count and capacity without copying; the argument is left empty.
    void SetCodeTables(Qto::CByteArray& codeTables) override;
    // No reference is added for the caller.
    Qto::IReferenceImage* GetReferenceImage() const override { return m_referenceImage.Get(); }
    void SetReferenceImage(Qto::IReferenceImage* image) override;
    std::int32_t GetStripStart() const override { return m_stripStart; }
    void SetStripStart(std::int32_t start) override { m_stripStart = start; }
    std::int32_t GetStripHeight() const override { return m_stripHeight; }
    void SetStripHeight(std::int32_t height) override { m_stripHeight = height; }

    // The number of bytes held for the code-table block (not an operation of the interface).
    std::int32_t GetCodeTablesCount() const noexcept { return m_codeTables.count; }

private:
    std::int32_t m_width = 0;
    Qto::CByteArray m_codeTables;
    Qto::CPtr<Qto::IReferenceImage> m_referenceImage;
    std::int32_t m_stripStart = 0;
    std::int32_t m_stripHeight = 0;
};

// A new parameters object with the initial values, returned as its first counted reference.
Qto::CPtr<Qto::IObject> CreatePellixLosslessParams();

} // namespace Image
