// Decoding one strip through a loaded module as a host does.
#include "stripdecoder.h"

#include <algorithm>
#include <cstring>

#include "bytebuffer.h"
#include "classfactory.h"
#include "memorystream.h"
#include "quarto/errors.h"
#include "quarto/pointerarray.h"
#include "reportsink.h"

namespace Host {

namespace {

// The output window for the next pull: the rest of the current row when rows are apart in memory,
// else as much of the strip as the buffer size allows.
Qto::CPtr<CRowWindow> NextWindow(const RowTarget& target, std::int32_t width, std::int64_t produced,
                                 std::int64_t total, std::int64_t bufferSize) {
    const std::int64_t row = produced / width, column = produced % width;
    const std::int64_t left = target.stride == width ? total - produced : width - column;
    const std::int64_t room = std::min(bufferSize, left);
    return Qto::CPtr<CRowWindow>(
        new CRowWindow(target.first + row * target.stride + column, static_cast<std::int32_t>(room)));
}

// How far the protocol went with the input.
struct InputState {
    std::size_t pushed = 0;
    bool finished = false;
};

// Runs the push-and-pull protocol; framework exceptions leave it.
InputState Drive(Image::ISimpleCodec& decoder, const StripRequest& request, const RowTarget& target,
                 StripOutcome& outcome) {
    const std::int64_t total = outcome.expected;
    InputState input;
    const std::size_t chunkSize = static_cast<std::size_t>(std::max(1, request.chunkSize));
    const std::int64_t bufferSize = std::max(1, request.bufferSize);
    while (outcome.produced < total) {
        Qto::CPtr<CRowWindow> window = NextWindow(target, request.width, outcome.produced, total, bufferSize);
        const std::int32_t result = decoder.PullOutput(window.Get());
        outcome.produced += window->GetLength();
        if (result == Image::ISimpleCodec::kMoreOutput) continue;
        if (result == Image::ISimpleCodec::kFinished) return input; // the input ended before the strip did
        if (request.dataBuffer != nullptr && input.pushed == 0 && !request.data.empty()) {
            decoder.PushInput(request.dataBuffer);
            input.pushed = request.data.size();
        } else if (input.pushed < request.data.size()) {
            const std::size_t n = std::min(chunkSize, request.data.size() - input.pushed);
            decoder.PushInput(CByteBuffer::Copy(request.data.subspan(input.pushed, n)).Get());
            input.pushed += n;
        } else if (!input.finished) {
            decoder.FinishInput();
            input.finished = true;
        } else {
            return input; // finished, yet it asks for input: nothing more can come
        }
    }
    return input;
}

// Whether the complete strip leaves data unread. With all of it pushed and the input finished, a pull
// with room says that the strip is complete and, when two or more bytes are still unread, ends with an
// internal error; a last odd byte is never read, since bands take whole 16-bit words.
bool LeavesDataUnread(Image::ISimpleCodec& decoder, const StripRequest& request, InputState input) {
    if (request.data.size() % 2 != 0) return true;
    if (input.pushed < request.data.size())
        decoder.PushInput(CByteBuffer::Copy(request.data.subspan(input.pushed)).Get());
    if (!input.finished) decoder.FinishInput();
    std::uint8_t room[1];
    Qto::CPtr<CRowWindow> window(new CRowWindow(room, 1));
    try {
        decoder.PullOutput(window.Get());
    } catch (Qto::CInternalErrorException* e) {
        e->Delete();
        return true;
    }
    return false;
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
    if (!reports.empty()) return Narrow(reports.front());
    if (!failure.empty()) return failure;
    if (produced != expected)
        return "the compressed data ended after " + std::to_string(produced) + " of " +
               std::to_string(expected) + " bytes";
    return {};
}

namespace {

// Creates the parameters by their class name, then has `decode` decode with them.
template <class Decode> StripOutcome WithParams(Decode decode) {
    StripOutcome outcome;
    try {
        Qto::CPtr<Image::IPellixLosslessParams> params = CreateParams();
        if (!params) {
            outcome.failure = "the class Image.PellixLosslessParams is not registered";
            return outcome;
        }
        outcome = decode(*params);
    } catch (Qto::CException* e) {
        outcome.failure = Narrow(e->GetText().GetText());
        e->Delete();
    }
    return outcome;
}

} // namespace

StripOutcome DecodeStrip(Image::IPellixLosslessServices& services, const StripRequest& request,
                         RowTarget target) {
    return WithParams([&](Image::IPellixLosslessParams& params) {
        return DecodeStripInto(services, params, request, target);
    });
}

StripOutcome DecodeStrip(Image::IPellixLosslessServices& services, const StripRequest& request) {
    return WithParams([&](Image::IPellixLosslessParams& params) {
        std::vector<std::uint8_t> rows(
            static_cast<std::size_t>(request.width) * static_cast<std::size_t>(request.stripHeight), 0);
        StripOutcome outcome =
            DecodeStripInto(services, params, request, RowTarget{rows.data(), request.width});
        outcome.rows = std::move(rows);
        return outcome;
    });
}

Qto::CPtr<Image::ISimpleCodec> CreateStripDecoder(Image::IPellixLosslessServices& services,
                                                  Image::IPellixLosslessParams& params,
                                                  const StripRequest& request, Qto::IReportSink& sink,
                                                  std::string& failure) {
    params.SetWidth(request.width);
    params.SetAttributes(0xFFFFFFFFu, request.attributes);
    params.SetStripStart(request.stripStart);
    params.SetStripHeight(request.stripHeight);
    params.SetReferenceImage(request.referenceImage);

    Qto::CByteArray codeTables;
    Qto::CPtr<CMemoryStream> stream = CMemoryStream::Create(
        std::vector<std::uint8_t>(request.codeTables.begin(), request.codeTables.end()));
    if (!services.ReadCodeTables(stream.Get(), codeTables)) {
        failure = kUnreadableCodeTables;
        return {};
    }
    params.SetCodeTables(codeTables);
    return services.CreateDecoder(&params, &sink);
}

StripOutcome DecodeStripInto(Image::IPellixLosslessServices& services, Image::IPellixLosslessParams& params,
                             const StripRequest& request, RowTarget target) {
    StripOutcome outcome;
    Qto::CPtr<CReportSink> sink;
    try {
        Qto::Require(request.width >= 1 && request.stripHeight >= 0 && target.stride >= request.width);
        outcome.expected = std::int64_t(request.width) * request.stripHeight;
        sink = CReportSink::Create();
        Qto::CPtr<Image::ISimpleCodec> decoder =
            CreateStripDecoder(services, params, request, *sink, outcome.failure);
        InputState input;
        if (decoder && sink->Texts().empty()) input = Drive(*decoder, request, target, outcome);
        outcome.reports = sink->Texts();
        // The end check's own report (asked for more than the strip holds) is expected, not kept.
        if (decoder && request.checkDataEnd && outcome.IsComplete())
            outcome.dataLeftOver = LeavesDataUnread(*decoder, request, input);
    } catch (Qto::CException* e) {
        outcome.failure = Narrow(e->GetText().GetText());
        e->Delete();
        // Corrupt data is reported, and the call that reported it then ends with an internal error:
        // the report says what went wrong.
        if (sink) outcome.reports = sink->Texts();
    }
    return outcome;
}

} // namespace Host
