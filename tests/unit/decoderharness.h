// Whole strips through the decoder object for its reliability tests: random images with masks and their
// strips encoded by the project's encoder, the host side of one strip, and a model of the band driver
// that predicts PullOutput's answers band by band.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bytebuffer.h"
#include "encoder/stripencoder.h"
#include "pellixlossless/ipellixlosslessparams.h"
#include "quarto/object.h"
#include "referenceimage.h"
#include "reportsink.h"
#include "toolset/isimplecodec.h"

namespace PellixTest {

// Rows [start, start + rows) of an image, decoded with reference runs (mode 0) or without (mode 1).
struct StripSpec {
    bool withoutReference = false;
    std::int32_t start = 0;
    std::int32_t rows = 0;

    std::string Name() const;
};

// A random image of 64-level pixels with a bilevel mask whose black runs are the reference runs.
struct RandomImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> levels;            // height × width, row after row
    std::vector<std::vector<std::int32_t>> runs; // per row, without end marks

    // Smooth, noisy or flat levels, and masks from empty to full, picked by `random` (no runs in rows
    // wider than run columns can name).
    static RandomImage Make(std::mt19937& random, std::int32_t width, std::int32_t height);

    Pellix::EncodedStrip Encode(const StripSpec& strip) const;
    // The bytes the decoder gives for the strip: its levels through the mode's level table.
    std::vector<std::uint8_t> Expected(const StripSpec& strip) const;
    // For each band of the strip, the length of the strip's data up to the band's end (encodings of the
    // strip's first bands alone, each a prefix of the whole strip's data).
    std::vector<std::int64_t> BandEnds(const StripSpec& strip) const;
    Qto::CPtr<Host::CReferenceImage> ReferenceImage() const;
};

// The strips the decoder accepts for an image: bands of 32 rows from row indices that are multiples
// of 32, a short last band only where the strip reaches the last row; plus single-band strips at other
// offsets, which need no rebuild.
std::vector<StripSpec> RandomStrips(std::mt19937& random, std::int32_t height, bool withoutReference);

// The host side of one strip: the parameters as a host fills them, the reference image and a sink.
class StripHost {
public:
    // `codeTables` empty: the parameters hold no block. A width below 1 leaves the parameters' initial 0.
    StripHost(std::int32_t width, Qto::CPtr<Host::CReferenceImage> reference, const StripSpec& strip,
              const std::vector<std::uint8_t>& codeTables, bool throwingSink = false);

    // A decoder made directly from the core, as the services make it; raises what construction raises.
    Qto::CPtr<Image::ISimpleCodec> CreateDecoder();

    Image::IPellixLosslessParams& Params() { return *m_params; }
    Host::CReferenceImage& Reference() { return *m_reference; }
    Host::CReportSink& Sink() { return *m_sink; }

    // Reference counts of every host object the decoder is handed, in a fixed order, and the lists that
    // the row source has out or was misused with; equal before and after a decoder's life.
    std::vector<std::int32_t> HostState() const;

private:
    Qto::CPtr<Image::IPellixLosslessParams> m_params;
    Qto::CPtr<Host::CReferenceImage> m_reference;
    Qto::CPtr<Host::CReportSink> m_sink;
};

// The band driver at band granularity: a band decodes once all of its bytes are queued and the output
// has room, and its rows go out in the order they were written. Predicts PullOutput's answer, the bytes
// it delivers and the INVALID_STRIPSIZE reports it makes.
class BandDriverModel {
public:
    BandDriverModel(std::vector<std::int64_t> bandEnds, std::vector<std::int64_t> bandBytes);

    struct Pull {
        std::int32_t answer = 0;
        std::int64_t bytes = 0;
        std::int32_t reports = 0;
    };

    void Push(std::int64_t bytes) { m_pushed += bytes; }
    void Finish() { m_finished = true; }
    // A pull into a buffer with `room` free bytes.
    Pull PullOutput(std::int64_t room);
    bool StripDone() const noexcept { return m_decoded == m_bandEnds.size() && m_pending == 0; }

private:
    std::int64_t Unconsumed() const noexcept;

    std::vector<std::int64_t> m_bandEnds;
    std::vector<std::int64_t> m_bandBytes;
    std::size_t m_decoded = 0;
    std::int64_t m_pending = 0;
    std::int64_t m_pushed = 0;
    bool m_finished = false;
};

// The rows of each band of a strip, in bytes.
std::vector<std::int64_t> BandBytes(const StripSpec& strip, std::int32_t width);

// The data in pieces of `chunk` bytes (the last may be shorter), as host buffers.
std::vector<Qto::CPtr<Host::CByteBuffer>> Chunks(const std::vector<std::uint8_t>& data, std::int32_t chunk);

// One-shot decode: all data in one chunk, end of input, one buffer for the whole strip.
std::vector<std::uint8_t> DecodeInOnePiece(Image::ISimpleCodec& decoder,
                                           const std::vector<std::uint8_t>& data, std::int64_t stripBytes);

// The text of a report message as the sink receives it.
std::wstring MessageText(const wchar_t* identifier);

} // namespace PellixTest
