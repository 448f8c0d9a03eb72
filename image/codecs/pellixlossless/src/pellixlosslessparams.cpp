// CPellixLosslessParams: stores what the host sets; the only value it refuses is a width below 1.
#include "pellixlosslessparams.h"

#include "quarto/errors.h"

namespace Image {

CPellixLosslessParams::~CPellixLosslessParams() {
    m_referenceImage.Clear();
    m_codeTables.Free();
}

void CPellixLosslessParams::SetWidth(std::int32_t width) {
    Qto::Require(width > 0);
    m_width = width;
}

const std::uint8_t* CPellixLosslessParams::GetCodeTables() const {
    // A buffer may remain after the count went to 0; it holds no block then.
    return m_codeTables.count == 0 ? nullptr : m_codeTables.buffer;
}

void CPellixLosslessParams::SetCodeTables(Qto::CByteArray& codeTables) {
    if (&codeTables == &m_codeTables) return;
    m_codeTables.Free();
    m_codeTables.buffer = codeTables.buffer;
    m_codeTables.capacity = codeTables.capacity;
    m_codeTables.count = codeTables.count;
    codeTables.buffer = nullptr;
    codeTables.capacity = 0;
    codeTables.count = 0;
}

void CPellixLosslessParams::SetReferenceImage(Qto::IReferenceImage* image) {
    m_referenceImage = image; // adds the new reference before releasing the old one
}

Qto::CPtr<Qto::IObject> CreatePellixLosslessParams() {
    // Framework memory through IObject's operator new; a constructor that raised would free it again.
    return Qto::CPtr<Qto::IObject>(new CPellixLosslessParams());
}

} // namespace Image
