// The module-wide messages of the decoder.
#include "messages.h"

#include "quarto/errors.h"

namespace Image {

namespace {
// Indexed by the enumerator's value, so there must be one slot per PellixMessage kind. The
// pointers are borrowed: an installed object must live until its slot is replaced or cleared.
const Qto::CMessage* g_messages[3] = {nullptr, nullptr, nullptr};
} // namespace

void InstallPellixMessage(PellixMessage kind, const Qto::CMessage* message) noexcept {
    g_messages[static_cast<int>(kind)] = message;
}

const Qto::CMessage& GetPellixMessage(PellixMessage kind) {
    const Qto::CMessage* message = g_messages[static_cast<int>(kind)];
    Qto::Require(message != nullptr);
    return *message;
}

void RaiseDataError() {
    Qto::GenerateCheck(Qto::CError(GetPellixMessage(PellixMessage::Error)), L"", L"", L"");
}

void InstallStandalonePellixMessages() {
    // Once per process, by whichever thread comes first: a static's initialisation runs once.
    static const bool installed = [] {
        // Static, because InstallPellixMessage keeps only the addresses and the objects must
        // outlive the lambda's call.
        static const Qto::CMessage invalidFile(kInvalidFileId);
        static const Qto::CMessage invalidStripSize(kInvalidStripSizeId);
        static const Qto::CMessage error(kErrorId);
        InstallPellixMessage(PellixMessage::InvalidFile, &invalidFile);
        InstallPellixMessage(PellixMessage::InvalidStripSize, &invalidStripSize);
        InstallPellixMessage(PellixMessage::Error, &error);
        // The value itself means nothing; it gives the static an initialiser whose single run does
        // the installing.
        return true;
    }();
    static_cast<void>(installed);
}

} // namespace Image
