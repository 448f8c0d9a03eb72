// CMessage: a message named by its identifier; UnicodeStr gives its text from the framework's catalogue.
#pragma once

#include "quarto/export.h"
#include "quarto/unicodestring.h"

namespace Qto {

class QTO_API CMessage {
public:
    explicit CMessage(const wchar_t* identifier);

    const CUnicodeString& GetIdentifier() const noexcept { return m_identifier; }
    // The catalogue's text; an identifier the catalogue does not know gives itself.
    CUnicodeString UnicodeStr() const;

private:
    CUnicodeString m_identifier;
};

} // namespace Qto
