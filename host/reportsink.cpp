// Host::CReportSink: keeps every text; a throwing sink raises CSinkException (as a pointer, like
// every framework exception; the catcher ends it with Delete()).
#include "reportsink.h"

#include <stdexcept>

namespace Host {

Qto::CUnicodeString CSinkException::GetText() const {
    return Qto::CUnicodeString(L"Report sink failed.");
}

Qto::CPtr<CReportSink> CReportSink::Create(bool throwOnReport) {
    return Qto::CPtr<CReportSink>(new CReportSink(throwOnReport));
}

void CReportSink::Report(const Qto::CUnicodeString& text) {
    m_texts.emplace_back(text.GetText());
    if (!m_throwOnReport) return;
    if (m_throwStandard) throw std::runtime_error("report sink failed");
    throw new CSinkException();
}

} // namespace Host
