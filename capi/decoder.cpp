// pellix_decoder: one strip's decoder object behind the C API, data pushed in pieces and rows pulled
// into the caller's buffers. Each object keeps the message of its own last error.
#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "bytebuffer.h"
#include "failure.h"
#include "reportsink.h"
#include "strip.h"

struct pellix_decoder {
    PellixC::CheckedStrip strip;
    Qto::CPtr<Image::IPellixLosslessParams> params;
    Qto::CPtr<Host::CReportSink> sink;
    Qto::CPtr<Image::ISimpleCodec> codec;
    std::int64_t expected = 0;
    std::int64_t produced = 0;
    bool finished = false;
    pellix_status broken = PELLIX_OK; // once the data or the decoder failed, every call answers this

    mutable std::mutex messageLock; // the message may be read from another thread
    std::string message;
};

namespace {

constexpr std::size_t kLargestPiece = std::size_t(1) << 30; // each push or pull window fits an int32

void Create(pellix_decoder& decoder, const pellix_strip* strip, const pellix_reference* reference) {
    decoder.strip = PellixC::CheckStrip(strip, reference);
    decoder.expected = std::int64_t(strip->width) * strip->height;
    decoder.params = PellixC::CoreParams();
    decoder.sink = Host::CReportSink::Create();
    Qto::CPtr<Image::IPellixLosslessServices> services = PellixC::CoreServices();
    std::string failure;
    decoder.codec =
        Host::CreateStripDecoder(*services, *decoder.params, decoder.strip.request, *decoder.sink, failure);
    if (!decoder.codec) throw PellixC::Failure(PELLIX_ERROR_FORMAT, failure);
}

[[noreturn]] void ReportFailure(const pellix_decoder& decoder) {
    throw PellixC::Failure(PELLIX_ERROR_DATA, Host::Narrow(decoder.sink->Texts().front()));
}

// A report from the decoder ends the strip.
void CheckReports(const pellix_decoder& decoder) {
    if (!decoder.sink->Texts().empty()) ReportFailure(decoder);
}

// Runs one call on the codec. Data that is corrupt, or that runs out inside a band once the input is
// finished, is reported and then ends the call with the framework's error: the report tells which.
template <class Call, class Failed = void (*)()>
auto OnCodec(
    pellix_decoder& decoder, Call&& call, Failed&& failed = [] {}) {
    try {
        return call(*decoder.codec);
    } catch (Qto::CException* exception) {
        failed();
        if (decoder.sink->Texts().empty()) throw;
        exception->Delete();
        ReportFailure(decoder);
    }
}

void Push(pellix_decoder& decoder, const std::uint8_t* data, std::size_t size) {
    if (decoder.finished) throw PellixC::ArgumentFailure("data pushed after the end of the input");
    if (data == nullptr && size > 0) throw PellixC::ArgumentFailure("no data to push");
    for (std::size_t at = 0; at < size;) {
        const std::size_t n = std::min(size - at, kLargestPiece);
        Qto::CPtr<Host::CByteBuffer> chunk = Host::CByteBuffer::Create(static_cast<std::int32_t>(n));
        std::memcpy(chunk->GetBuffer(), data + at, n);
        chunk->SetLength(static_cast<std::int32_t>(n));
        OnCodec(decoder, [&](Image::ISimpleCodec& codec) { codec.PushInput(chunk.Get()); });
        CheckReports(decoder);
        at += n;
    }
}

std::string Ended(const pellix_decoder& decoder) {
    return "the compressed data ended after " + std::to_string(decoder.produced) + " of " +
           std::to_string(decoder.expected) + " bytes";
}

int Pull(pellix_decoder& decoder, std::uint8_t* buffer, std::size_t capacity, std::size_t& produced) {
    if (buffer == nullptr || capacity == 0) throw PellixC::ArgumentFailure("the output buffer has no room");
    while (produced < capacity) {
        if (decoder.produced == decoder.expected) return PELLIX_FINISHED;
        const std::size_t room = std::min(capacity - produced, kLargestPiece);
        Qto::CPtr<Host::CRowWindow> window(
            new Host::CRowWindow(buffer + produced, static_cast<std::int32_t>(room)));
        // The rows a failing call wrote before its report count too.
        const auto count = [&] {
            produced += static_cast<std::size_t>(window->GetLength());
            decoder.produced += window->GetLength();
        };
        const std::int32_t answer = OnCodec(
            decoder, [&](Image::ISimpleCodec& codec) { return codec.PullOutput(window.Get()); }, count);
        count();
        CheckReports(decoder);
        if (answer == Image::ISimpleCodec::kMoreOutput) continue;
        if (decoder.produced == decoder.expected) return PELLIX_FINISHED;
        if (answer == Image::ISimpleCodec::kFinished || decoder.finished)
            throw PellixC::Failure(PELLIX_ERROR_DATA, Ended(decoder));
        return PELLIX_NEED_INPUT;
    }
    return decoder.produced == decoder.expected ? PELLIX_FINISHED : PELLIX_MORE_OUTPUT;
}

// Runs one call on the decoder: a broken decoder answers its failure again; a new failure is kept as
// the message, and breaks the decoder unless the call itself was wrong.
template <class Body> int Call(pellix_decoder* decoder, Body&& body) noexcept {
    if (decoder == nullptr) return PELLIX_ERROR_ARGUMENT;
    if (decoder->broken != PELLIX_OK) return decoder->broken;
    {
        std::lock_guard guard(decoder->messageLock);
        decoder->message.clear();
    }
    return PellixC::Guarded(body, [decoder](pellix_status status, const char* message) noexcept {
        if (status != PELLIX_ERROR_ARGUMENT) decoder->broken = status;
        try {
            std::lock_guard guard(decoder->messageLock);
            decoder->message = message;
        } catch (...) {
            // Without memory for the message, the status alone tells.
        }
        return static_cast<int>(status);
    });
}

} // namespace

extern "C" {

pellix_decoder* pellix_decoder_create(const pellix_strip* strip, const pellix_reference* reference) {
    pellix_decoder* decoder = new (std::nothrow) pellix_decoder;
    if (decoder == nullptr) return nullptr;
    const int status = Call(decoder, [&] {
        Create(*decoder, strip, reference);
        return PELLIX_OK;
    });
    // A decoder that could not be made refuses every call, with the reason as its message.
    if (status < 0) decoder->broken = static_cast<pellix_status>(status);
    return decoder;
}

int pellix_decoder_push(pellix_decoder* decoder, const uint8_t* data, size_t size) {
    return Call(decoder, [&] {
        Push(*decoder, data, size);
        return PELLIX_OK;
    });
}

int pellix_decoder_finish(pellix_decoder* decoder) {
    return Call(decoder, [&] {
        if (!decoder->finished) OnCodec(*decoder, [](Image::ISimpleCodec& codec) { codec.FinishInput(); });
        decoder->finished = true;
        CheckReports(*decoder);
        return PELLIX_OK;
    });
}

int pellix_decoder_pull(pellix_decoder* decoder, uint8_t* buffer, size_t capacity, size_t* produced) {
    if (produced != nullptr) *produced = 0;
    return Call(decoder, [&] {
        if (produced == nullptr) throw PellixC::ArgumentFailure("no place for the produced count");
        return Pull(*decoder, buffer, capacity, *produced);
    });
}

size_t pellix_decoder_message(const pellix_decoder* decoder, char* buffer, size_t capacity) {
    if (decoder == nullptr) return PellixC::CopyMessage("no decoder", buffer, capacity);
    std::lock_guard guard(decoder->messageLock);
    return PellixC::CopyMessage(decoder->message.c_str(), buffer, capacity);
}

void pellix_decoder_destroy(pellix_decoder* decoder) {
    delete decoder;
}

} // extern "C"
