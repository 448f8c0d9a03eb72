// The parameters of one PellixLossless decoding job, as the host fills them.
#pragma once

#include <cstdint>

#include "quarto/hostobjects.h"
#include "quarto/object.h"
#include "quarto/pointerarray.h"

namespace Image {

// An attribute word of flags; implemented here, not abstract.
class QTO_INTERFACE IBinaryAttributes : public virtual Qto::IObject {
public:
    virtual std::uint32_t GetAttributes() const { return m_attributes; }
    // word = (word AND NOT mask) OR value: a bit set in value is set even where mask is 0.
    virtual void SetAttributes(std::uint32_t mask, std::uint32_t value) {
        m_attributes = (m_attributes & ~mask) | value;
    }

private:
    std::uint32_t m_attributes = 0;
};

// Attribute bit 0 set: decode without reference runs (mode 1).
constexpr std::uint32_t kAttributeWithoutReference = 1;

class QTO_INTERFACE IPellixLosslessParams : public IBinaryAttributes {
public:
    virtual std::int32_t GetWidth() const = 0;
    virtual void SetWidth(std::int32_t width) = 0;
    // The code-table block, or null when no bytes are held.
    virtual const std::uint8_t* GetCodeTables() const = 0;
    // Takes the array's buffer over; the argument is left empty.
    virtual void SetCodeTables(Qto::CByteArray& codeTables) = 0;
    virtual Qto::IReferenceImage* GetReferenceImage() const = 0;
    virtual void SetReferenceImage(Qto::IReferenceImage* image) = 0;
    virtual std::int32_t GetStripStart() const = 0;
    virtual void SetStripStart(std::int32_t start) = 0;
    virtual std::int32_t GetStripHeight() const = 0;
    virtual void SetStripHeight(std::int32_t height) = 0;
};

} // namespace Image
