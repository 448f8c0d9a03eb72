// Framework exceptions, internal errors, check failures and static parts.
#include "quarto/errors.h"

#include <string>

namespace Qto {

namespace {
// A static part belongs to the thread that opened it (a module's load or unload).
thread_local std::int32_t t_staticPartDepth = 0;
// Cleared only when an outermost part begins, and left as it is by EndStaticPart, so
// EntryPointAttach can close the part first and still ask for the result.
thread_local bool t_staticPartError = false;
} // namespace

// Needs an object made with new; the virtual destructor lets a handler that holds only a
// CException pointer end the derived exception.
void CException::Delete() noexcept {
    delete this;
}
CUnicodeString CException::GetText() const {
    return CUnicodeString(L"Framework exception.");
}
CException::~CException() = default;

void CMemoryException::Delete() noexcept {} // the one instance is never freed
CUnicodeString CMemoryException::GetText() const {
    return CUnicodeString(L"Out of memory.");
}

CInternalErrorException::CInternalErrorException(const wchar_t* file, std::int32_t line)
    : m_file(file), m_line(line) {}

CUnicodeString CInternalErrorException::GetText() const {
    std::wstring text = L"Internal error at ";
    text += m_file.GetText();
    text += L':';
    text += std::to_wstring(m_line);
    return CUnicodeString(text.c_str());
}

CCheckException::CCheckException(const CUnicodeString& text) : m_text(text) {}
CUnicodeString CCheckException::GetText() const {
    return m_text;
}

std::int32_t GenerateInternalError(std::int32_t, const wchar_t*, const wchar_t*, const wchar_t* file,
                                   std::int32_t line, std::int32_t) {
    // Only the flag survives here: file and line are dropped, and the caller runs on after the
    // return.
    if (t_staticPartDepth > 0) {
        t_staticPartError = true;
        return 0;
    }
    ThrowInternalError(file, line);
}

void ThrowInternalError(const wchar_t* file, std::int32_t line) {
    throw new CInternalErrorException(file, line);
}

void GenerateCheck(const CError& error, const wchar_t*, const wchar_t*, const wchar_t*) {
    throw new CCheckException(error.GetMessage().UnicodeStr());
}

void BeginStaticPart() {
    // A nested begin (depth 1 to 2) keeps an error the outer part has already recorded.
    if (t_staticPartDepth++ == 0) t_staticPartError = false;
}

void EndStaticPart() {
    // An unmatched end must not take the depth to -1: the next begin would then only reach 0, and
    // its errors would be thrown instead of recorded.
    if (t_staticPartDepth > 0) --t_staticPartDepth;
}

bool HasStaticPartError() {
    return t_staticPartError;
}

} // namespace Qto
