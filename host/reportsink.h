// Host::CReportSink: records the report texts it receives; on request it raises a framework
// exception of its own from Report, after recording the text.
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

private:
    explicit CReportSink(bool throwOnReport) : m_throwOnReport(throwOnReport) {}

    std::vector<std::wstring> m_texts;
    bool m_throwOnReport;
};

} // namespace Host
