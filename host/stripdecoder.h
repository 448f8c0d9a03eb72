// Decoding one strip through a loaded module as a host does: a decoder from the services, compressed
// bytes pushed in chunks, rows pulled into output buffers of a chosen size.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pellixlossless/ipellixlosslessservices.h"
#include "quarto/hostobjects.h"

namespace Host {

struct StripRequest {
    std::int32_t width = 0;
    std::uint32_t attributes = 0; // bit 0: decode without reference runs
    std::int32_t stripStart = 0;
    std::int32_t stripHeight = 0;
    std::span<const std::uint8_t> codeTables; // the block as on a stream: its own length first
    std::span<const std::uint8_t> data;       // the strip's compressed bands
    Qto::IReferenceImage* referenceImage = nullptr;
    std::int32_t chunkSize = 65536;  // bytes per PushInput
    std::int32_t bufferSize = 65536; // capacity of each output buffer
};

struct StripOutcome {
    std::vector<std::uint8_t> rows; // width × strip height bytes, of which `produced` are decoded
    std::int64_t produced = 0;
    std::vector<std::wstring> reports; // texts the module reported
    std::string failure;               // a framework exception that ended the decoding, or empty

    bool IsComplete() const noexcept {
        return failure.empty() && reports.empty() && produced == std::int64_t(rows.size());
    }
    // One line on what went wrong, or empty.
    std::string Problem() const;
};

// Never raises a framework exception: what goes wrong is in the outcome.
StripOutcome DecodeStrip(Image::IPellixLosslessServices& services, const StripRequest& request);

std::string Narrow(const std::wstring& text);

} // namespace Host
