// CUnicodeString and its shared body, allocated from framework memory.
#include "quarto/unicodestring.h"

#include <cstddef>
#include <cwchar>

#include "quarto/interlocked.h"
#include "quarto/memory.h"

namespace Qto {

// Implements a string whose copies share one reference-counted heap body, with the characters
// stored in the same block as the count and the length. Copying adds a reference, moving takes the
// body over, and Release drops a reference and frees the body with the last one. A null body
// stands for the empty string, so the readers answer an empty text or 0 for it.
CUnicodeStringBody* CUnicodeStringBody::create(const wchar_t* text, std::int32_t length) {
    // The extra wchar_t is for the end mark: a length of 3 needs room for four characters.
    std::size_t bytes =
        offsetof(CUnicodeStringBody, text) + sizeof(wchar_t) * (static_cast<std::size_t>(length) + 1);
    auto* body = static_cast<CUnicodeStringBody*>(AllocOrThrow(bytes));
    body->referenceCount = 1;
    body->length = length;
    std::wmemcpy(body->text, text, static_cast<std::size_t>(length));
    body->text[length] = 0;
    return body;
}

void CUnicodeStringBody::destroy(CUnicodeStringBody* body) noexcept {
    doFree(body);
}

CUnicodeString::CUnicodeString(const wchar_t* text) {
    if (text != nullptr && text[0] != 0)
        m_body = CUnicodeStringBody::create(text, static_cast<std::int32_t>(std::wcslen(text)));
}

CUnicodeString::CUnicodeString(const CUnicodeString& other) noexcept : m_body(other.m_body) {
    if (m_body != nullptr) InterlockedIncrementCount(&m_body->referenceCount);
}

CUnicodeString::CUnicodeString(CUnicodeString&& other) noexcept : m_body(other.m_body) {
    other.m_body = nullptr;
}

CUnicodeString& CUnicodeString::operator=(const CUnicodeString& other) noexcept {
    if (other.m_body != nullptr) InterlockedIncrementCount(&other.m_body->referenceCount);
    Release();
    m_body = other.m_body;
    return *this;
}

CUnicodeString& CUnicodeString::operator=(CUnicodeString&& other) noexcept {
    // Without this test a self-move would release the body and leave the string empty.
    if (this != &other) {
        Release();
        m_body = other.m_body;
        other.m_body = nullptr;
    }
    return *this;
}

CUnicodeString::~CUnicodeString() {
    Release();
}

void CUnicodeString::Release() noexcept {
    if (m_body != nullptr && InterlockedDecrementCount(&m_body->referenceCount) <= 0)
        CUnicodeStringBody::destroy(m_body);
    m_body = nullptr;
}

const wchar_t* CUnicodeString::GetText() const noexcept {
    return m_body != nullptr ? m_body->text : L"";
}

std::int32_t CUnicodeString::GetLength() const noexcept {
    return m_body != nullptr ? m_body->length : 0;
}

bool CUnicodeString::operator==(const CUnicodeString& other) const noexcept {
    // The comparison ends at the first zero character; the stored lengths play no part.
    return std::wcscmp(GetText(), other.GetText()) == 0;
}

bool CUnicodeString::operator==(const wchar_t* text) const noexcept {
    // A null pointer counts as empty text, matching the constructor.
    return std::wcscmp(GetText(), text != nullptr ? text : L"") == 0;
}

} // namespace Qto
