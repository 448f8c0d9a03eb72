// The module-wide messages that the decoder reports and raises. The module builds them at load and
// installs them here; programs that link the codec's core directly install their own.
#pragma once

#include "quarto/message.h"

namespace Image {

enum class PellixMessage { InvalidFile, InvalidStripSize, Error };

constexpr const wchar_t* kInvalidFileId = L"MSG_IMAGE_PELIXLOSSLESSCODEC_INVALID_FILE";
constexpr const wchar_t* kInvalidStripSizeId = L"MSG_IMAGE_PELIXLOSSLESSCODEC_INVALID_STRIPSIZE";
constexpr const wchar_t* kErrorId = L"ERR_IMAGE_PELIXLOSSLESSCODEC_ERROR";

// Installs (or, with null, removes) the message object of one kind.
void InstallPellixMessage(PellixMessage kind, const Qto::CMessage* message) noexcept;
// The installed message; an internal error when none is installed.
const Qto::CMessage& GetPellixMessage(PellixMessage kind);

// Raises the check failure for corrupt data.
[[noreturn]] void RaiseDataError();

// Builds and installs all three for the life of the program (tests, tools, fuzzers).
void InstallStandalonePellixMessages();

} // namespace Image
