// Failure texts of the C API.
#include "failure.h"

#include <algorithm>
#include <cstring>

#include "stripdecoder.h" // Host::Narrow

namespace PellixC {

std::string TextOf(Qto::CException* exception) {
    std::string text = Host::Narrow(exception->GetText().GetText());
    exception->Delete();
    return text;
}

std::size_t CopyMessage(const char* message, char* buffer, std::size_t capacity) noexcept {
    const std::size_t length = std::strlen(message);
    if (buffer != nullptr && capacity > 0) {
        // One byte is kept for the null: with a capacity of 5, "no decoder" becomes "no d". The
        // answer is still 10, so a caller can first ask with a null buffer for the length.
        const std::size_t n = std::min(length, capacity - 1);
        std::memcpy(buffer, message, n);
        buffer[n] = '\0';
    }
    return length;
}

} // namespace PellixC
