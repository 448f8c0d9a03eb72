// Framework exceptions, internal errors, check failures and static parts.
// Exceptions are thrown as pointers; whoever catches one ends it with Delete().
#pragma once

#include <cstdint>

#include "quarto/export.h"
#include "quarto/message.h"
#include "quarto/unicodestring.h"

namespace Qto {

class QTO_API CException {
public:
    virtual void Delete() noexcept;         // ends a caught exception
    virtual CUnicodeString GetText() const; // what went wrong, as text
    virtual ~CException();

protected:
    CException() = default;
    CException(const CException&) = default;
};

// Raised when the allocator has no memory left (ThrowMemoryException).
class QTO_API CMemoryException : public CException {
public:
    void Delete() noexcept override;
    CUnicodeString GetText() const override;
};

// Raised for a broken invariant or an inconsistent call (GenerateInternalError).
class QTO_API CInternalErrorException : public CException {
public:
    CInternalErrorException(const wchar_t* file, std::int32_t line);
    CUnicodeString GetText() const override;
    const CUnicodeString& GetFile() const noexcept { return m_file; }
    std::int32_t GetLine() const noexcept { return m_line; }

private:
    CUnicodeString m_file;
    std::int32_t m_line;
};

// Raised for bad data met while decoding (GenerateCheck); carries the message's text.
class QTO_API CCheckException : public CException {
public:
    explicit CCheckException(const CUnicodeString& text);
    CUnicodeString GetText() const override;

private:
    CUnicodeString m_text;
};

// The error a check failure is raised with.
class QTO_API CError {
public:
    explicit CError(const CMessage& message) : m_message(message) {}
    const CMessage& GetMessage() const noexcept { return m_message; }

private:
    CMessage m_message;
};

// Records the error inside a static part and returns; elsewhere raises CInternalErrorException.
QTO_API std::int32_t GenerateInternalError(std::int32_t type, const wchar_t* text1, const wchar_t* text2,
                                           const wchar_t* file, std::int32_t line, std::int32_t flags);
// Always raises CCheckException with the error message's text.
[[noreturn]] QTO_API void GenerateCheck(const CError& error, const wchar_t* text1, const wchar_t* text2,
                                        const wchar_t* text3);
// Raises CInternalErrorException whether or not a static part is open.
[[noreturn]] QTO_API void ThrowInternalError(const wchar_t* file, std::int32_t line);

// Static parts: errors raised between Begin and End are recorded instead of thrown.
QTO_API void BeginStaticPart();
QTO_API void EndStaticPart();
QTO_API bool HasStaticPartError();

// Where in the source an internal error was raised: the caller's file and line, filled in by the
// compiler as a default argument (the builtins serve every compiler this project builds with).
struct CSourcePlace {
    const char* file;
    std::int32_t line;
    static constexpr CSourcePlace Here(const char* file = __builtin_FILE(), int line = __builtin_LINE()) noexcept {
        return CSourcePlace{file, static_cast<std::int32_t>(line)};
    }
};

namespace detail {
// The source file name as wide text, for the framework's error records.
struct WideFileName {
    explicit WideFileName(const char* name) noexcept {
        std::int32_t i = 0;
        for (; name[i] != 0 && i < kCapacity - 1; ++i) text[i] = static_cast<wchar_t>(name[i]);
        text[i] = 0;
    }
    static constexpr std::int32_t kCapacity = 260;
    wchar_t text[kCapacity];
};
} // namespace detail

// An internal error at the caller's place. Inside a static part it is only recorded and returns.
inline void InternalError(CSourcePlace where = CSourcePlace::Here()) {
    detail::WideFileName file(where.file);
    GenerateInternalError(0, L"", L"", file.text, where.line, 0);
}

// An internal error that ends the operation: where a static part only records it, the caller
// still cannot go on past the broken invariant, so the exception is raised all the same.
[[noreturn]] inline void FailInternalError(CSourcePlace where = CSourcePlace::Here()) {
    detail::WideFileName file(where.file);
    GenerateInternalError(0, L"", L"", file.text, where.line, 0);
    ThrowInternalError(file.text, where.line);
}

// Ends the operation with an internal error unless `condition` holds.
inline void Require(bool condition, CSourcePlace where = CSourcePlace::Here()) {
    if (!condition) [[unlikely]]
        FailInternalError(where);
}

} // namespace Qto
