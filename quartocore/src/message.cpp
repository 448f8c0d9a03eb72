// CMessage and the framework's catalogue of message texts.
#include "quarto/message.h"

#include <cwchar>

namespace Qto {

namespace {
// Turns message identifiers into readable text by a linear search of a constant table. A message
// stores only its identifier, and the text is looked up anew at each UnicodeStr call, as when
// GenerateCheck builds its exception.
struct CatalogueEntry {
    const wchar_t* identifier;
    const wchar_t* text;
};

constexpr CatalogueEntry kCatalogue[] = {
    {L"MSG_IMAGE_PELIXLOSSLESSCODEC_INVALID_FILE",
     L"The PellixLossless data is invalid: the strip geometry or the code tables cannot be used."},
    {L"MSG_IMAGE_PELIXLOSSLESSCODEC_INVALID_STRIPSIZE",
     L"More PellixLossless output was requested than the strip holds."},
    {L"ERR_IMAGE_PELIXLOSSLESSCODEC_ERROR", L"The PellixLossless compressed data is corrupt."},
};
} // namespace

CMessage::CMessage(const wchar_t* identifier) : m_identifier(identifier) {}

CUnicodeString CMessage::UnicodeStr() const {
    for (const CatalogueEntry& entry : kCatalogue) {
        // The match is exact and case-sensitive; the first equal entry wins.
        if (std::wcscmp(entry.identifier, m_identifier.GetText()) == 0) return CUnicodeString(entry.text);
    }
    return m_identifier;
}

} // namespace Qto
