// Host::CReportSink: records the report texts it receives; on request it raises, after recording the
// text, a framework exception of its own or, as a careless host's sink may, a standard one.
#pragma once

#include <string>
#include <vector>

#include "quarto/errors.h"
#include "quarto/hostobjects.h"

namespace Host {

// What a throwing sink raises; its text is "Report sink failed.".
class CSinkException : public Qto::CException {
public:
    CSinkException() = default;
    Qto::CUnicodeString GetText() const override;
};

class CReportSink : public Qto::IReportSink {
public:
    static Qto::CPtr<CReportSink> Create(bool throwOnReport = false);

    void Report(const Qto::CUnicodeString& text) override;

    const std::vector<std::wstring>& Texts() const noexcept { return m_texts; }
    void SetThrowOnReport(bool throwOnReport) noexcept { m_throwOnReport = throwOnReport; }
    // Report throws std::runtime_error instead of the framework exception.
    void SetThrowStandardException(bool standard) noexcept { m_throwStandard = standard; }

private:
    explicit CReportSink(bool throwOnReport) : m_throwOnReport(throwOnReport) {}

    std::vector<std::wstring> m_texts;
    bool m_throwOnReport;
    bool m_throwStandard = false;
};

} // namespace Host
