// Decoding one strip through a loaded module as a host does: a decoder from the services, compressed
// bytes pushed in chunks, rows pulled into output buffers of a chosen size.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pellixlossless/ipellixlosslessparams.h"
#include "pellixlossless/ipellixlosslessservices.h"
#include "quarto/hostobjects.h"
#include "toolset/isimplecodec.h"

namespace Host {

struct StripRequest {
    std::int32_t width = 0;
    std::uint32_t attributes = 0; // bit 0: decode without reference runs
    std::int32_t stripStart = 0;
    std::int32_t stripHeight = 0;
    std::span<const std::uint8_t> codeTables; // the block as on a stream: its own length first
    std::span<const std::uint8_t> data;       // the strip's compressed bands
    Qto::IReferenceImage* referenceImage = nullptr;
    std::int32_t chunkSize = 65536; // bytes per PushInput
    // A buffer that holds `data` whole, made once by a caller that decodes the strip again and again
    // (a benchmark): pushed as it is, instead of chunks copied for each decode.
    Qto::IByteBuffer* dataBuffer = nullptr;
    std::int32_t bufferSize = 65536; // capacity of each output buffer
    // Once the rows are complete, also find out whether the decoder left bytes of `data` unread.
    bool checkDataEnd = false;
};

struct StripOutcome {
    // Width × strip height bytes, of which `produced` are decoded; empty when the rows went to the
    // caller's memory (DecodeStripInto).
    std::vector<std::uint8_t> rows;
    std::int64_t expected = 0; // width × strip height
    std::int64_t produced = 0;
    std::vector<std::wstring> reports; // texts the module reported
    std::string failure;               // a framework exception that ended the decoding, or empty
    bool dataLeftOver = false;         // with checkDataEnd: the rows ended before the data did

    bool IsComplete() const noexcept { return failure.empty() && reports.empty() && produced == expected; }
    // One line on what went wrong, or empty.
    std::string Problem() const;
};

// The failure of a strip whose code-table block the services cannot read.
inline constexpr const char* kUnreadableCodeTables = "the code-table block cannot be read";

// An output buffer over a stretch of the host's own memory, so that pulled rows land in place.
class CRowWindow final : public Qto::IByteBuffer {
public:
    CRowWindow(std::uint8_t* memory, std::int32_t capacity) : m_memory(memory), m_capacity(capacity) {}
    std::int32_t GetCapacity() const override { return m_capacity; }
    std::int32_t GetLength() const override { return m_length; }
    void SetLength(std::int32_t length) override { m_length = length; }
    std::uint8_t* GetBuffer() override { return m_memory; }

private:
    std::uint8_t* m_memory;
    std::int32_t m_capacity;
    std::int32_t m_length = 0;
};

// Where decoded rows go: row r of the strip at `first` + r × `stride` (at least the width).
struct RowTarget {
    std::uint8_t* first = nullptr;
    std::ptrdiff_t stride = 0;
};

// Never raises a framework exception: what goes wrong is in the outcome. The parameters are created
// by their registered class name.
StripOutcome DecodeStrip(Image::IPellixLosslessServices& services, const StripRequest& request);
// The same into the caller's memory (the outcome's rows stay empty).
StripOutcome DecodeStrip(Image::IPellixLosslessServices& services, const StripRequest& request,
                         RowTarget target);

// Fills `params` (a fresh object) from the request and creates the strip's decoder, whose reports go
// to `sink`. Empty, with the reason in `failure`, when the code-table block cannot be read; framework
// exceptions leave it.
Qto::CPtr<Image::ISimpleCodec> CreateStripDecoder(Image::IPellixLosslessServices& services,
                                                  Image::IPellixLosslessParams& params,
                                                  const StripRequest& request, Qto::IReportSink& sink,
                                                  std::string& failure);

// Decodes into the caller's rows, with `params` a fresh parameters object (from whatever creates
// them: the registry, or the codec's own creation function when the core is linked).
StripOutcome DecodeStripInto(Image::IPellixLosslessServices& services, Image::IPellixLosslessParams& params,
                             const StripRequest& request, RowTarget target);

std::string Narrow(const std::wstring& text);

} // namespace Host
