// CUnicodeString: wide text behind one pointer to a shared, reference-counted body.
#pragma once

#include <cstdint>

#include "quarto/export.h"

namespace Qto {

// The shared body; its first word is the reference count.
struct CUnicodeStringBody {
    volatile std::int32_t referenceCount;
    std::int32_t length;
    wchar_t text[1]; // length characters and a terminating zero

    QTO_API static CUnicodeStringBody* create(const wchar_t* text, std::int32_t length);
    QTO_API static void destroy(CUnicodeStringBody* body) noexcept;
};

class QTO_API CUnicodeString {
public:
    CUnicodeString() noexcept = default;
    CUnicodeString(const wchar_t* text); // NOLINT: made from wide C strings as they stand
    CUnicodeString(const CUnicodeString& other) noexcept;
    CUnicodeString(CUnicodeString&& other) noexcept;
    CUnicodeString& operator=(const CUnicodeString& other) noexcept;
    CUnicodeString& operator=(CUnicodeString&& other) noexcept;
    ~CUnicodeString();

    const wchar_t* GetText() const noexcept; // never null: "" for an empty string
    std::int32_t GetLength() const noexcept;
    bool IsEmpty() const noexcept { return GetLength() == 0; }
    bool operator==(const CUnicodeString& other) const noexcept;
    bool operator==(const wchar_t* text) const noexcept;

private:
    void Release() noexcept;
    CUnicodeStringBody* m_body = nullptr;
};

} // namespace Qto
