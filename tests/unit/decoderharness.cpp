// Random images, their strips and band ends, the host side of a strip, and the band driver model.
#include "decoderharness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "encoder/quantiser.h"
#include "pellixlosslessdecoder.h"
#include "pellixlosslessparams.h"
#include "quarto/message.h"

namespace PellixTest {

namespace {

using Image::kBandRows;

// Both ends are inclusive and low must not exceed high. The distribution is rebuilt on each call,
// so a sequence of draws depends on the state of `random` alone.
std::int32_t Uniform(std::mt19937& random, std::int32_t low, std::int32_t high) {
    return std::uniform_int_distribution<std::int32_t>(low, high)(random);
}

// One kind is drawn for the whole image. The step and base values are drawn for every kind, used
// or not, so pixel noise starts at the same point of the random sequence whichever kind came up.
std::vector<std::uint8_t> RandomLevels(std::mt19937& random, std::int32_t width, std::int32_t height) {
    std::vector<std::uint8_t> levels(static_cast<std::size_t>(width) * height);
    const std::int32_t kind = Uniform(random, 0, 3);
    const std::int32_t dx = Uniform(random, 0, 5), dy = Uniform(random, 0, 5), base = Uniform(random, 0, 63);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::int32_t level = 0;
            switch (kind) {
            case 0: // smooth with a little noise
                // The mask wraps the sum into 0..63 rather than clamping it, so the ramp has
                // jumps: 60 + (4 * 5) / 4 = 65 becomes 1, and -1 becomes 63.
                level = (base + (x * dx) / 4 + (y * dy) / 3 + Uniform(random, -1, 1)) & 63;
                break;
            case 1: // noise over the whole range: long codes and escapes
                level = Uniform(random, 0, 63);
                break;
            case 2: // flat with rare spikes
                level = Uniform(random, 0, 99) == 0 ? Uniform(random, 0, 63) : base;
                break;
            default: // blocks of two levels
                // The + 1 keeps the divisor from being zero; a step of 0 gives blocks one pixel
                // wide or high. The two levels always differ because 63 is odd: base 10 pairs with
                // 53.
                level = ((x / (dx + 1) + y / (dy + 1)) % 2 == 0) ? base : 63 - base;
                break;
            }
            levels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(level);
        }
    }
    return levels;
}

// Black runs separated by at least one white pixel, as a host's mask gives them.
std::vector<std::vector<std::int32_t>> RandomMask(std::mt19937& random, std::int32_t width,
                                                  std::int32_t height) {
    // Kind 0 leaves the mask empty and kind 1 fills it; kinds 2 and 3 both draw a colour per
    // segment, so about half of the masks are mixed.
    const std::int32_t kind = Uniform(random, 0, 3);
    const std::int32_t longest = Uniform(random, 1, 24);
    std::vector<std::vector<std::int32_t>> lists;
    std::vector<std::uint8_t> black(static_cast<std::size_t>(width));
    for (std::int32_t y = 0; y < height; ++y) {
        // The inner loop advances x and cuts the last segment at the row's end. Lengths are at
        // least 1, so each pass makes progress and every pixel of the reused row buffer is
        // overwritten.
        for (std::int32_t x = 0; x < width;) {
            const std::int32_t length = Uniform(random, 1, longest);
            const std::uint8_t colour = kind == 0   ? 0
                                        : kind == 1 ? 1
                                                    : static_cast<std::uint8_t>(Uniform(random, 0, 1));
            for (std::int32_t i = 0; i < length && x < width; ++i, ++x) black[x] = colour;
        }
        // Neighbouring segments may draw the same colour, so the runs are taken from the finished
        // pixels and not from the segments.
        lists.push_back(Host::RunsOfPixels(black.data(), width));
    }
    return lists;
}

// A view into the image's own levels, valid while they are neither resized nor destroyed. The
// strip has to lie inside the image; with width 100, rows 32+32 start at byte 3200 and span 3200
// bytes.
std::span<const std::uint8_t> StripLevels(const RandomImage& image, const StripSpec& strip) {
    return std::span<const std::uint8_t>(image.levels.data() +
                                             static_cast<std::size_t>(strip.start) * image.width,
                                         static_cast<std::size_t>(strip.rows) * image.width);
}

} // namespace

std::string StripSpec::Name() const {
    return std::string(withoutReference ? "mode 1" : "mode 0") + " rows " + std::to_string(start) + "+" +
           std::to_string(rows);
}

// Levels are drawn before the mask, and both come from the one generator, so the order of these
// calls is part of what a seed reproduces.
RandomImage RandomImage::Make(std::mt19937& random, std::int32_t width, std::int32_t height) {
    RandomImage image;
    image.width = width;
    image.height = height;
    image.levels = RandomLevels(random, width, height);
    // Run columns are 16-bit numbers: wider rows get no runs.
    image.runs = width <= 32767 ? RandomMask(random, width, height)
                                : std::vector<std::vector<std::int32_t>>(static_cast<std::size_t>(height));
    return image;
}

Pellix::EncodedStrip RandomImage::Encode(const StripSpec& strip) const {
    if (strip.withoutReference)
        return Pellix::EncodeStripWithoutReference(StripLevels(*this, strip), width, strip.rows);
    // The strip's rows and, when the image has one, the row below it.
    std::vector<std::vector<std::int32_t>> lists;
    // An inclusive index. With height 100, strip 0+32 gives 32 and so 33 lists, while strip 96+4
    // is held at 99 and gives 4.
    const std::int32_t last = std::min(strip.start + strip.rows, height - 1);
    for (std::int32_t y = strip.start; y <= last; ++y) {
        lists.push_back(runs[static_cast<std::size_t>(y)]);
        // The end mark goes onto the copy in `lists`; the image's `runs` stay without marks.
        lists.back().push_back(Qto::kEndOfRuns);
    }
    return Pellix::EncodeStripWithReference(StripLevels(*this, strip), width, strip.rows, lists);
}

std::vector<std::uint8_t> RandomImage::Expected(const StripSpec& strip) const {
    return Pellix::LevelsToBytes(StripLevels(*this, strip), strip.withoutReference);
}

// Encodes the strip again for each whole band short of its end. A strip of 80 rows is cut at 32
// and 64 rows and closed by the full length, giving three ends; one of 32 rows or fewer gives just
// the full length.
std::vector<std::int64_t> RandomImage::BandEnds(const StripSpec& strip) const {
    const std::vector<std::uint8_t> whole = Encode(strip).data;
    std::vector<std::int64_t> ends;
    for (std::int32_t rows = kBandRows; rows < strip.rows; rows += kBandRows) {
        const std::vector<std::uint8_t> part =
            Encode(StripSpec{strip.withoutReference, strip.start, rows}).data;
        // The size test comes first so that std::equal can't read past the end of `whole`. A
        // failure is recorded and the loop goes on.
        EXPECT_TRUE(part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin()))
            << "the first bands alone encode to a prefix of the strip's data";
        ends.push_back(static_cast<std::int64_t>(part.size()));
    }
    ends.push_back(static_cast<std::int64_t>(whole.size()));
    return ends;
}

Qto::CPtr<Host::CReferenceImage> RandomImage::ReferenceImage() const {
    return Host::CReferenceImage::FromRunLists(width, height, runs);
}

// Consecutive strips of one to three bands cover the image, the last one cut at its height: height
// 100 may give 0+64 and 64+36. The height must be at least 1 for the extra strip's draw to have a
// valid range.
std::vector<StripSpec> RandomStrips(std::mt19937& random, std::int32_t height, bool withoutReference) {
    std::vector<StripSpec> strips;
    for (std::int32_t start = 0; start < height;) {
        const std::int32_t rows = std::min(kBandRows * Uniform(random, 1, 3), height - start);
        strips.push_back(StripSpec{withoutReference, start, rows});
        start += rows;
    }
    // A single band at any row: 32 rows, or the rest of the image.
    const std::int32_t start = Uniform(random, 0, height - 1);
    strips.push_back(StripSpec{withoutReference, start, std::min(kBandRows, height - start)});
    return strips;
}

// `reference` is moved from in the initialiser list, so the body has to use m_reference.
StripHost::StripHost(std::int32_t width, Qto::CPtr<Host::CReferenceImage> reference, const StripSpec& strip,
                     const std::vector<std::uint8_t>& codeTables, bool throwingSink)
    : m_reference(std::move(reference)), m_sink(Host::CReportSink::Create(throwingSink)) {
    Qto::CPtr<Qto::IObject> object = Image::CreatePellixLosslessParams();
    m_params = Qto::QueryInterface<Image::IPellixLosslessParams>(object.Get());
    if (width >= 1) m_params->SetWidth(width); // the parameters refuse less and keep their initial 0
    m_params->SetAttributes(Image::kAttributeWithoutReference,
                            strip.withoutReference ? Image::kAttributeWithoutReference : 0);
    m_params->SetStripStart(strip.start);
    m_params->SetStripHeight(strip.rows);
    m_params->SetReferenceImage(m_reference.Get());
    if (!codeTables.empty()) {
        Qto::CByteArray block;
        // The copy writes straight into the block's buffer, so the room is reserved first and the
        // count is set by hand afterwards.
        block.Reserve(static_cast<std::int32_t>(codeTables.size()));
        std::memcpy(block.buffer, codeTables.data(), codeTables.size());
        block.count = static_cast<std::int32_t>(codeTables.size());
        m_params->SetCodeTables(block);
    }
}

Qto::CPtr<Image::ISimpleCodec> StripHost::CreateDecoder() {
    return Qto::CPtr<Image::ISimpleCodec>(new Image::CPellixLosslessDecoder(m_params.Get(), m_sink.Get()));
}

// Meant for comparing two snapshots: a pointer a test itself acquires or drops between them shifts
// the counts too.
std::vector<std::int32_t> StripHost::HostState() const {
    Host::CReferenceImage& reference = *m_reference;
    return {m_params->GetReferenceCount(),        reference.GetReferenceCount(),
            reference.Size().GetReferenceCount(), reference.Rows().GetReferenceCount(),
            m_sink->GetReferenceCount(),          reference.Rows().GetOutstandingListCount(),
            reference.Rows().GetMisuseCount()};
}

// Ends are cumulative while byte counts are per band; one index, m_decoded, serves both, hence the
// equal sizes.
BandDriverModel::BandDriverModel(std::vector<std::int64_t> bandEnds, std::vector<std::int64_t> bandBytes)
    : m_bandEnds(std::move(bandEnds)), m_bandBytes(std::move(bandBytes)) {
    EXPECT_EQ(m_bandEnds.size(), m_bandBytes.size());
}

// Queued bytes past the end of the last decoded band. With ends {10, 24}, 16 bytes pushed and one
// band decoded, 6 remain.
std::int64_t BandDriverModel::Unconsumed() const noexcept {
    return m_pushed - (m_decoded == 0 ? 0 : m_bandEnds[m_decoded - 1]);
}

// Delivers the rest of an earlier band first, then decodes further bands while there is room. Take
// ends {10, 24}, bands of 3200 bytes and room 4000: with 16 bytes pushed it delivers 3200 and
// needs input; with 24 pushed it delivers 4000, keeps 2400 pending and answers kMoreOutput.
BandDriverModel::Pull BandDriverModel::PullOutput(std::int64_t room) {
    Pull pull;
    pull.bytes = std::min(m_pending, room);
    m_pending -= pull.bytes;
    room -= pull.bytes;
    for (;;) {
        // A buffer filled exactly at a band's end stops here, leaving the next band undecoded even
        // if its bytes are queued.
        if (m_pending > 0 || room == 0) break;
        if (m_decoded == m_bandEnds.size()) {
            // Output asked for beyond the strip; the tests never queue input beyond the strip's data.
            ++pull.reports;
            EXPECT_LT(Unconsumed(), 2);
            break;
        }
        // Each band is a whole number of 16-bit words, so the even part of the queued bytes holds the
        // band exactly when all of its bytes are queued.
        if (m_pushed < m_bandEnds[m_decoded]) break;
        const std::int64_t bytes = m_bandBytes[m_decoded++];
        const std::int64_t taken = std::min(bytes, room);
        room -= taken;
        pull.bytes += taken;
        m_pending = bytes - taken;
    }
    // A full buffer with bytes left over answers kMoreOutput even when they don't complete a band;
    // the next pull with room then delivers nothing and gives the other answer. That answer
    // depends on Finish() alone, so kFinished doesn't imply that all bands were decoded;
    // StripDone() tells that.
    if (m_pending > 0 || (room == 0 && Unconsumed() > 0))
        pull.answer = Image::ISimpleCodec::kMoreOutput;
    else
        pull.answer = m_finished ? Image::ISimpleCodec::kFinished : Image::ISimpleCodec::kNeedsInput;
    return pull;
}

// One byte per pixel, in step with BandEnds: 80 rows at width 100 give 3200, 3200 and 1600.
std::vector<std::int64_t> BandBytes(const StripSpec& strip, std::int32_t width) {
    std::vector<std::int64_t> bytes;
    for (std::int32_t row = 0; row < strip.rows; row += kBandRows)
        bytes.push_back(static_cast<std::int64_t>(std::min(kBandRows, strip.rows - row)) * width);
    return bytes;
}

// `chunk` must be at least 1, or the loop wouldn't advance. Ten bytes in chunks of 4 give 4, 4 and
// 2; empty data gives no chunks.
std::vector<Qto::CPtr<Host::CByteBuffer>> Chunks(const std::vector<std::uint8_t>& data, std::int32_t chunk) {
    std::vector<Qto::CPtr<Host::CByteBuffer>> chunks;
    for (std::size_t at = 0; at < data.size(); at += static_cast<std::size_t>(chunk)) {
        const std::size_t end = std::min(data.size(), at + static_cast<std::size_t>(chunk));
        chunks.push_back(
            Host::CByteBuffer::Create(std::vector<std::uint8_t>(data.begin() + at, data.begin() + end)));
    }
    return chunks;
}

// Input is finished before the single pull, since kFinished is the answer expected of it. A
// different answer is recorded as a failure and the buffer's bytes are still returned.
// `stripBytes` has to fit 32 bits.
std::vector<std::uint8_t> DecodeInOnePiece(Image::ISimpleCodec& decoder,
                                           const std::vector<std::uint8_t>& data, std::int64_t stripBytes) {
    if (!data.empty()) decoder.PushInput(Host::CByteBuffer::Create(data).Get());
    decoder.FinishInput();
    Qto::CPtr<Host::CByteBuffer> buffer = Host::CByteBuffer::Create(static_cast<std::int32_t>(stripBytes));
    EXPECT_EQ(decoder.PullOutput(buffer.Get()), Image::ISimpleCodec::kFinished);
    return buffer->Bytes();
}

std::wstring MessageText(const wchar_t* identifier) {
    return Qto::CMessage(identifier).UnicodeStr().GetText();
}

} // namespace PellixTest
