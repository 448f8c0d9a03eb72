// Decoding one strip through a loaded module as a host does.
#include "stripdecoder.h"

#include <algorithm>
#include <cstring>

#include "bytebuffer.h"
#include "memorystream.h"
#include "moduleloader.h"
#include "quarto/errors.h"
#include "quarto/pointerarray.h"
#include "reportsink.h"

namespace Host {

namespace {

// An output buffer over a stretch of the host's own row memory, so pulled rows land in place.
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
    // Starts at 0, so a pull that sets no length adds nothing to the produced count.
    std::int32_t m_length = 0;
};

// Runs the push-and-pull protocol; framework exceptions leave it.
void Drive(Image::ISimpleCodec& decoder, const StripRequest& request, StripOutcome& outcome) {
    const std::int64_t total = static_cast<std::int64_t>(outcome.rows.size());
    std::size_t pushed = 0;
    bool finished = false;
    // At least 1: with a chunk size of 0 each push would carry no bytes, the pushed count would
    // stand still and the loop could go on without end.
    const std::size_t chunkSize = static_cast<std::size_t>(std::max(1, request.chunkSize));
    const std::int64_t bufferSize = std::max(1, request.bufferSize);
    while (outcome.produced < total) {
        // The last window shrinks to what the strip still lacks, so a decoder that keeps to the
        // capacity cannot write past the rows. With 150000 bytes in all and buffers of 65536, full
        // pulls get room for 65536, 65536 and then 18928.
        std::int64_t room = std::min(bufferSize, total - outcome.produced);
        Qto::CPtr<CRowWindow> window(
            new CRowWindow(outcome.rows.data() + outcome.produced, static_cast<std::int32_t>(room)));
        const std::int32_t result = decoder.PullOutput(window.Get());
        // Counted before the result is looked at, since a pull that ends with the input finished
        // or used up may still have delivered rows.
        outcome.produced += window->GetLength();
        if (result == Image::ISimpleCodec::kMoreOutput) continue;
        if (result == Image::ISimpleCodec::kFinished) return; // the input ended before the strip did
        // Input goes in only when the decoder has no more output to give. 100000 bytes in chunks
        // of 65536 are pushed as 65536 and then 34464.
        if (pushed < request.data.size()) {
            std::size_t n = std::min(chunkSize, request.data.size() - pushed);
            std::vector<std::uint8_t> bytes(request.data.begin() + static_cast<std::ptrdiff_t>(pushed),
                                            request.data.begin() + static_cast<std::ptrdiff_t>(pushed + n));
            decoder.PushInput(CByteBuffer::Create(bytes).Get());
            pushed += n;
        } else if (!finished) {
            // Told once, after the last chunk; the loop then pulls again for the rows the decoder
            // still holds.
            decoder.FinishInput();
            finished = true;
        } else {
            return; // finished, yet it asks for input: nothing more can come
        }
    }
}

} // namespace

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    // Control characters such as line breaks also become question marks, which keeps the result on
    // one line.
    for (wchar_t c : text) narrow += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
    return narrow;
}

std::string StripOutcome::Problem() const {
    // The first cause wins: an exception's text, then the earliest report, and a short strip only
    // when neither explains it.
    if (!failure.empty()) return failure;
    if (!reports.empty()) return Narrow(reports.front());
    if (produced != static_cast<std::int64_t>(rows.size()))
        return "the compressed data ended after " + std::to_string(produced) + " of " +
               std::to_string(rows.size()) + " bytes";
    return {};
}

StripOutcome DecodeStrip(Image::IPellixLosslessServices& services, const StripRequest& request) {
    StripOutcome outcome;
    try {
        // Both factors are widened before the multiplication, so the product is not formed in 32
        // bits. Bytes the decoder never reaches stay 0.
        outcome.rows.assign(
            static_cast<std::size_t>(request.width) * static_cast<std::size_t>(request.stripHeight), 0);
        Qto::CPtr<Image::IPellixLosslessParams> params = CModuleLoader::CreateParams();
        if (!params) {
            outcome.failure = "the class Image.PellixLosslessParams is not registered";
            return outcome;
        }
        params->SetWidth(request.width);
        // The full mask clears every old bit, so the word becomes exactly the requested
        // attributes.
        params->SetAttributes(0xFFFFFFFFu, request.attributes);
        params->SetStripStart(request.stripStart);
        params->SetStripHeight(request.stripHeight);
        params->SetReferenceImage(request.referenceImage);

        Qto::CByteArray codeTables;
        Qto::CPtr<CMemoryStream> stream = CMemoryStream::Create(
            std::vector<std::uint8_t>(request.codeTables.begin(), request.codeTables.end()));
        if (!services.ReadCodeTables(stream.Get(), codeTables)) {
            outcome.failure = "the code-table block cannot be read";
            return outcome;
        }
        // Hands the buffer over: codeTables is empty from here on.
        params->SetCodeTables(codeTables);

        Qto::CPtr<CReportSink> sink = CReportSink::Create();
        Qto::CPtr<Image::ISimpleCodec> decoder = services.CreateDecoder(params.Get(), sink.Get());
        // A text reported while the decoder was being created already means failure, so no data is
        // pushed and produced stays 0.
        if (sink->Texts().empty()) Drive(*decoder, request, outcome);
        outcome.reports = sink->Texts();
    } catch (Qto::CException* e) {
        // The text is copied out first, because Delete() ends the exception object.
        outcome.failure = Narrow(e->GetText().GetText());
        e->Delete();
    }
    return outcome;
}

} // namespace Host
