// Streaming invariance as a property: random images in both modes, cut into the strips a host may
// ask for, decoded with random interleavings of chunk sizes, buffer sizes and the end of input. The
// rows must be byte for byte those of a one-shot decode, and every PullOutput answer, every byte count
// and every report must be what the band driver model predicts. Corrupt strips, whose band ends no
// model knows, must give a host under any schedule what the one-shot decode of the whole input gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>

#include "decoderharness.h"
#include "encoder/codetablewriter.h"
#include "formats/plx.h"
#include "messages.h"
#include "pellixlosslessdecoder.h"
#include "reliabilityrecords.h"
#include "testsupport.h"

namespace {

using Image::ISimpleCodec;
using PellixTest::BandDriverModel;
using PellixTest::StripSpec;

// Both ends are included, and `low` must not exceed `high`. The engine's numbers are fixed by the
// standard but the distribution's are not, so one seed can give other schedules with another
// standard library.
std::int32_t Uniform(std::mt19937& random, std::int32_t low, std::int32_t high) {
    return std::uniform_int_distribution<std::int32_t>(low, high)(random);
}

// How a schedule sizes its chunks and buffers: byte by byte, small, or anything from a byte to all.
enum class Sizes { Tiny, Small, Mixed };

// Chunk sizes from a single byte to everything that is left.
std::int32_t ChunkSize(std::mt19937& random, Sizes sizes, std::int32_t left) {
    // The cut to `left` keeps a chunk inside the data: with 2 bytes left, a draw of 3 gives 2. The
    // caller asks only while bytes are left, so a chunk holds at least one byte.
    if (sizes == Sizes::Tiny) return std::min(left, Uniform(random, 1, 3));
    if (sizes == Sizes::Small) return std::min(left, Uniform(random, 1, 40));
    // The five cases are equally likely, so one mixed schedule joins single bytes, pieces of odd
    // length and long jumps that can carry the input over several band ends at once.
    switch (Uniform(random, 0, 4)) {
    case 0:
        return 1;
    case 1:
        return std::min(left, Uniform(random, 2, 3));
    case 2:
        return std::min(left, Uniform(random, 1, 16));
    case 3:
        return std::min(left, Uniform(random, 1, 2000));
    default:
        return left;
    }
}

// Buffer capacities from none to more than the strip still holds.
std::int32_t BufferSize(std::mt19937& random, Sizes sizes, std::int32_t width, std::int64_t left) {
    // A capacity of 0 is a legal draw: such a pull delivers nothing, but its answer is still
    // checked.
    if (sizes == Sizes::Tiny) return Uniform(random, 0, 3);
    if (sizes == Sizes::Small) return Uniform(random, 0, 2 * width + 2);
    switch (Uniform(random, 0, 6)) {
    case 0:
        return 0;
    case 1:
        return 1;
    case 2:
        return Uniform(random, 2, 3);
    case 3:
        // One byte short of a row, exactly a row, or one byte over, so that rows get split across
        // buffers. With width 1 the smallest result is 0.
        return std::max(0, width + Uniform(random, -1, 1));
    case 4:
        return Uniform(random, 1, 300);
    case 5:
        // Within three bytes of a full band. For width 10 that is 317 to 323, so a pull stops just
        // before the band's last byte, exactly on it, or a little way into what follows.
        return 32 * width + Uniform(random, -3, 3);
    default:
        // Up to 50 bytes more than the strip still holds. Such a pull reaches the end of the strip
        // with room to spare, which is how the schedule provokes reports.
        return static_cast<std::int32_t>(std::max<std::int64_t>(0, left)) + Uniform(random, 0, 50);
    }
}

// Tiny sizes only where they stay quick: every pushed byte rejoins the unread rest of a band.
Sizes ScheduleSizes(std::mt19937& random, std::size_t dataBytes, std::int64_t stripBytes) {
    // A pick whose size limit is exceeded falls through to Mixed, not to the next smaller kind:
    // pick 0 with 2000 data bytes gives Mixed, because the second test wants pick 1.
    const std::int32_t pick = Uniform(random, 0, 3);
    if (pick == 0 && dataBytes <= 1500 && stripBytes <= 4096) return Sizes::Tiny;
    if (pick == 1 && dataBytes <= 8000) return Sizes::Small;
    return Sizes::Mixed;
}

// Sums over all schedules of one image in one mode. `answers` is indexed by PullOutput's return
// value itself, so it relies on the answers being 0, 1 and 2.
struct ScheduleTally {
    std::int64_t pushes = 0, pulls = 0, reports = 0, tinySchedules = 0;
    std::int64_t answers[3] = {0, 0, 0};
};

// One random host schedule over the strip, checked call by call against the model.
void RunSchedule(std::mt19937& random, PellixTest::StripHost& host, const std::vector<std::uint8_t>& data,
                 const std::vector<std::int64_t>& bandEnds, const StripSpec& strip, std::int32_t width,
                 const std::vector<std::uint8_t>& oneShot, ScheduleTally& tally) {
    // Each schedule has its own decoder and its own model, which must see the same pushes, finish
    // and pulls in the same order. The host is shared by the strip's schedules.
    Qto::CPtr<ISimpleCodec> decoder = host.CreateDecoder();
    BandDriverModel model(bandEnds, PellixTest::BandBytes(strip, width));
    const std::int64_t total = static_cast<std::int64_t>(strip.rows) * width;
    // The sink gathers the reports of all schedules of this strip, so this schedule's share is
    // what comes after the present count.
    const std::size_t reportsBefore = host.Sink().Texts().size();
    const Sizes sizes = ScheduleSizes(random, data.size(), total);
    std::vector<std::uint8_t> output;
    std::size_t pushed = 0;
    bool finished = false;
    std::int64_t reports = 0;
    for (int step = 0;; ++step) {
        // Stops a decoder and model that agree on making no progress. ASSERT leaves only this
        // function, so the caller has to look for a fatal failure itself.
        ASSERT_LT(step, 200000) << "the schedule does not end";
        // While data is left, about half of the steps push. Once all is pushed, about a quarter
        // finish the input. Every other step pulls, so pulls also happen before the first push and
        // after the last row.
        const std::int32_t action = Uniform(random, 0, 99);
        if (pushed < data.size() && action < 50) {
            const std::int32_t n = ChunkSize(random, sizes, static_cast<std::int32_t>(data.size() - pushed));
            decoder->PushInput(Host::CByteBuffer::Create(std::vector<std::uint8_t>(data.begin() + pushed,
                                                                                   data.begin() + pushed + n))
                                   .Get());
            pushed += static_cast<std::size_t>(n);
            model.Push(n);
            ++tally.pushes;
            continue;
        }
        // The end of input comes once, after the last byte. The model has no rule for a push after
        // the finish.
        if (pushed == data.size() && !finished && action < 25) {
            decoder->FinishInput();
            model.Finish();
            finished = true;
            continue;
        }
        // Now and then a buffer that already holds bytes of the host's: they must stay as they are.
        const std::int32_t capacity =
            BufferSize(random, sizes, width, total - static_cast<std::int64_t>(output.size()));
        // About one buffer in ten starts with bytes in it. `held` may equal the capacity, which
        // leaves no room at all.
        const std::int32_t held = Uniform(random, 0, 9) == 0 ? Uniform(random, 0, capacity) : 0;
        const std::vector<std::uint8_t> prefix(static_cast<std::size_t>(held), 0xA5);
        Qto::CPtr<Host::CByteBuffer> buffer = Host::CByteBuffer::Create(prefix, capacity);
        const std::int32_t answer = decoder->PullOutput(buffer.Get());
        // The model knows only the free room: a capacity of 10 with 4 bytes held is a pull with
        // room 6.
        const BandDriverModel::Pull expected = model.PullOutput(capacity - held);
        ++tally.pulls;
        const std::vector<std::uint8_t> bytes = buffer->Bytes();
        ASSERT_EQ(answer, expected.answer) << "pull " << tally.pulls << " with room " << capacity - held;
        // Bytes() includes the prefix, so it is taken off before the count is compared. This must
        // pass before the next check, which reads `held` bytes from `bytes`.
        ASSERT_EQ(static_cast<std::int64_t>(bytes.size()) - held, expected.bytes);
        ASSERT_TRUE(std::equal(prefix.begin(), prefix.end(), bytes.begin()))
            << "the host's bytes were changed";
        output.insert(output.end(), bytes.begin() + held, bytes.end());
        reports += expected.reports;
        // Used as an index only after the answer has matched the model's.
        ++tally.answers[answer];
        // The model predicts kFinished only after Finish, so a schedule whose rows are all out
        // keeps pulling until the input is ended. Each of those pulls that has room adds a report.
        if (answer == ISimpleCodec::kFinished && model.StripDone()) break;
    }
    EXPECT_EQ(output, oneShot);
    const std::vector<std::wstring>& texts = host.Sink().Texts();
    ASSERT_EQ(static_cast<std::int64_t>(texts.size() - reportsBefore), reports);
    // The one message that may appear. Any other text from the sink fails the test even if the
    // number of reports is right.
    const std::wstring beyond = PellixTest::MessageText(Image::kInvalidStripSizeId);
    EXPECT_TRUE(std::all_of(texts.begin() + static_cast<std::ptrdiff_t>(reportsBefore), texts.end(),
                            [&](const std::wstring& text) { return text == beyond; }));
    tally.reports += reports;
    tally.tinySchedules += sizes == Sizes::Tiny;
}

// The first three images take their width without a draw, so every seed covers rows of 1, 2 and 3
// pixels. Later images pick one of four ranges with equal chance, up to 900.
std::int32_t RandomWidth(std::mt19937& random, std::int32_t image) {
    if (image < 3) return image + 1; // the narrowest rows: 1, 2 and 3 pixels
    switch (Uniform(random, 0, 3)) {
    case 0:
        return Uniform(random, 1, 8);
    case 1:
        return Uniform(random, 9, 64);
    case 2:
        return Uniform(random, 65, 300);
    default:
        return Uniform(random, 301, 900);
    }
}

// Multiples of 32 are drawn again, so the image's last band is short: 140 rows end in a band of
// 12. The number of draws varies, which shifts everything drawn later.
std::int32_t RandomHeight(std::mt19937& random) {
    std::int32_t height = 0;
    do {
        height = Uniform(random, 1, 140);
    } while (height % 32 == 0);
    return height;
}

// An unset or empty variable gives the fixed default, so plain runs repeat. strtoul stops at the
// first character that is not a digit, and text without a leading number gives seed 0.
std::uint32_t PropertySeed() {
    const char* seed = std::getenv("PELLIX_PROPERTY_SEED");
    return seed != nullptr && *seed != 0 ? static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10))
                                         : 20261222u;
}

class DecoderStreamingProperty : public PellixTest::LeakCheckedTest {};

// Images, strips and schedules all draw from one generator. To repeat a failure, run the whole
// test with the printed seed; a later image cannot be made without the draws before it.
TEST_F(DecoderStreamingProperty, ChunkAndBufferSizesNeverChangeTheRows) {
    constexpr std::int32_t kImages = 24;
    constexpr std::int32_t kSchedulesPerStrip = 4;
    const std::uint32_t seed = PropertySeed();
    std::mt19937 random(seed);
    std::int64_t cases = 0;
    for (std::int32_t i = 0; i < kImages; ++i) {
        const std::int32_t width = RandomWidth(random, i);
        const std::int32_t height = RandomHeight(random);
        const PellixTest::RandomImage image = PellixTest::RandomImage::Make(random, width, height);
        for (bool withoutReference : {false, true}) {
            ScheduleTally tally;
            std::string strips;
            std::int64_t stripCases = 0;
            for (const StripSpec& strip : PellixTest::RandomStrips(random, height, withoutReference)) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", image " + std::to_string(i) + " (" +
                             std::to_string(width) + " x " + std::to_string(height) + "), " + strip.Name());
                const Pellix::EncodedStrip encoded = image.Encode(strip);
                const std::vector<std::int64_t> bandEnds = image.BandEnds(strip);
                PellixTest::StripHost host(width, image.ReferenceImage(), strip, encoded.codeTables);
                // Taken before any decoder exists and compared after the last one is gone. A
                // reference or run list that a decoder keeps shows up as a difference.
                const std::vector<std::int32_t> hostState = host.HostState();
                std::vector<std::uint8_t> oneShot;
                {
                    Qto::CPtr<ISimpleCodec> decoder = host.CreateDecoder();
                    oneShot = PellixTest::DecodeInOnePiece(*decoder, encoded.data,
                                                           static_cast<std::int64_t>(strip.rows) * width);
                }
                // Compared with the levels given to the encoder first, so the schedules are
                // measured against rows known to be right. A wrong one-shot decode ends the test
                // here.
                ASSERT_EQ(oneShot, image.Expected(strip));
                // The one-shot buffer has exactly the strip's size, so nothing is asked for beyond
                // the strip and no report is due.
                ASSERT_TRUE(host.Sink().Texts().empty());
                for (std::int32_t s = 0; s < kSchedulesPerStrip; ++s) {
                    SCOPED_TRACE("schedule " + std::to_string(s));
                    RunSchedule(random, host, encoded.data, bandEnds, strip, width, oneShot, tally);
                    // A fatal failure inside RunSchedule returns only from there. Without this
                    // check the loop would go on with a tally cut short.
                    if (HasFatalFailure()) return;
                    ++stripCases;
                }
                EXPECT_EQ(host.HostState(), hostState) << "host references and lists given back";
                strips += (strips.empty() ? "" : " ") + std::to_string(strip.start) + "+" +
                          std::to_string(strip.rows);
            }
            cases += stripCases;
            // HasFailure covers the whole test so far, so after one mismatch this record and all
            // later ones say "no".
            PellixTest::RecordReliability(
                "streaming", "image " + std::to_string(i) + (withoutReference ? " mode 1" : " mode 0"),
                {{"seed", std::to_string(seed)},
                 {"width", std::to_string(width)},
                 {"height", std::to_string(height)},
                 {"strips", strips},
                 {"schedules", std::to_string(stripCases)},
                 {"pushes", std::to_string(tally.pushes)},
                 {"pulls", std::to_string(tally.pulls)},
                 {"answers_0", std::to_string(tally.answers[0])},
                 {"answers_1", std::to_string(tally.answers[1])},
                 {"answers_2", std::to_string(tally.answers[2])},
                 {"reports", std::to_string(tally.reports)},
                 {"byte_by_byte_schedules", std::to_string(tally.tinySchedules)},
                 {"identical", HasFailure() ? "no" : "yes"}});
        }
    }
    // Guards against loops that ran no schedule and would otherwise pass.
    EXPECT_GT(cases, 0);
}

// Random bytes over data[from, to).
void Scramble(std::mt19937& random, std::vector<std::uint8_t>& data, std::size_t from, std::size_t to) {
    for (std::size_t b = from; b < to; ++b) data[b] = static_cast<std::uint8_t>(Uniform(random, 0, 255));
}

// What a host receives from a decoder: the rows, the reports, and whether a pull raised.
struct Received {
    std::vector<std::uint8_t> rows;
    std::vector<std::wstring> reports;
    bool raised = false;
    // Call by call: each pull's answer (-1 when it raised) and the bytes it gave, each push's size;
    // schedules differ in it, so it takes no part in the comparison.
    std::vector<std::int64_t> trace;

    friend bool operator==(const Received& a, const Received& b) {
        return a.rows == b.rows && a.reports == b.reports && a.raised == b.raised;
    }
};

void PrintTo(const Received& received, std::ostream* out) {
    *out << received.rows.size() << " bytes, " << (received.raised ? "raised" : "no exception")
         << ", reports:";
    for (const std::wstring& text : received.reports)
        *out << " \"" << std::string(text.begin(), text.end()) << "\"";
}

// A host that pushes chunks of the sizes `nextChunk` gives, pulls into buffers of the sizes
// `nextBuffer` gives (never beyond the strip's end) whenever the decoder has output, and finishes the
// input when all is pushed. It stops at the first pull that raises, at "finished", or once it holds
// the whole strip.
Received DecodeBySchedule(PellixTest::StripHost& host, const std::vector<std::uint8_t>& data,
                          std::int64_t stripBytes, const std::function<std::int32_t(std::int32_t)>& nextChunk,
                          const std::function<std::int32_t()>& nextBuffer,
                          Image::BandAttempts attempts = Image::BandAttempts::Resume) {
    Received received;
    const std::size_t reportsBefore = host.Sink().Texts().size();
    Qto::CPtr<ISimpleCodec> decoder = host.CreateDecoder();
    static_cast<Image::CPellixLosslessDecoder*>(decoder.Get())->SetBandAttempts(attempts);
    std::size_t pushed = 0;
    for (std::int64_t calls = 0; calls < 10'000'000; ++calls) {
        if (static_cast<std::int64_t>(received.rows.size()) >= stripBytes) break;
        // Never more room than the strip still holds: a pull beyond it is a report of its own.
        const std::int64_t left = stripBytes - static_cast<std::int64_t>(received.rows.size());
        Qto::CPtr<Host::CByteBuffer> buffer =
            Host::CByteBuffer::Create(static_cast<std::int32_t>(std::min<std::int64_t>(nextBuffer(), left)));
        std::int32_t answer = -1;
        received.raised = PellixTest::RaisedBy([&] { answer = decoder->PullOutput(buffer.Get()); }) !=
                          PellixTest::Raised::Nothing;
        const std::vector<std::uint8_t> bytes = buffer->Bytes();
        received.rows.insert(received.rows.end(), bytes.begin(), bytes.end());
        received.trace.push_back(answer);
        received.trace.push_back(static_cast<std::int64_t>(bytes.size()));
        if (received.raised || answer == ISimpleCodec::kFinished) break;
        if (answer == ISimpleCodec::kMoreOutput) continue;
        if (pushed == data.size()) {
            decoder->FinishInput();
            continue;
        }
        const auto n = std::min<std::size_t>(
            static_cast<std::size_t>(std::max(nextChunk(static_cast<std::int32_t>(data.size() - pushed)), 1)),
            data.size() - pushed);
        decoder->PushInput(Host::CByteBuffer::Create(
                               std::vector<std::uint8_t>(data.begin() + pushed, data.begin() + pushed + n))
                               .Get());
        pushed += n;
        received.trace.push_back(static_cast<std::int64_t>(n));
    }
    const std::vector<std::wstring>& texts = host.Sink().Texts();
    received.reports.assign(texts.begin() + static_cast<std::ptrdiff_t>(reportsBefore), texts.end());
    return received;
}

Received DecodeWhole(PellixTest::StripHost& host, const std::vector<std::uint8_t>& data,
                     std::int64_t stripBytes) {
    const auto bytes = static_cast<std::int32_t>(stripBytes);
    return DecodeBySchedule(
        host, data, stripBytes, [](std::int32_t left) { return left; }, [=] { return bytes; });
}

// `count` random schedules over the strip, each of which must give what `whole` holds; answers the
// schedules run.
std::int64_t ExpectSchedulesGive(std::mt19937& random, PellixTest::StripHost& host,
                                 const std::vector<std::uint8_t>& data, std::int32_t width,
                                 std::int64_t stripBytes, const Received& whole, std::int32_t count) {
    for (std::int32_t s = 0; s < count; ++s) {
        SCOPED_TRACE("schedule " + std::to_string(s));
        const Sizes sizes = ScheduleSizes(random, data.size(), stripBytes);
        const Received received = DecodeBySchedule(
            host, data, stripBytes, [&](std::int32_t left) { return ChunkSize(random, sizes, left); },
            [&] { return std::max(1, BufferSize(random, sizes, width, stripBytes)); });
        EXPECT_EQ(received, whole);
        if (!(received == whole)) return s + 1;
    }
    return count;
}

// The fuzzed mode-1 strip whose second band, cut at an unlucky place, once decoded from bits read as 0
// past the input's end: after the first band the rebuilt code of context 1 is incomplete.
TEST_F(DecoderStreamingProperty, FuzzedStripDecodesAlikeWhereverItsInputIsCut) {
    const Pellix::PlxImage plx =
        Pellix::ReadPlxFile(PellixTest::ProjectDataDir() / "cases" / "chunk-dependent-m1.plx");
    ASSERT_EQ(plx.strips.size(), 1u);
    const Pellix::PlxStrip& plxStrip = plx.strips.front();
    const auto width = static_cast<std::int32_t>(plx.width);
    const auto height = static_cast<std::int32_t>(plx.height);
    const StripSpec strip{true, 0, height};
    const std::int64_t stripBytes = std::int64_t{width} * height;
    PellixTest::StripHost host(
        width,
        Host::CReferenceImage::FromRunLists(width, height, std::vector<std::vector<std::int32_t>>(height)),
        strip, plxStrip.codeTables);
    const std::vector<std::uint8_t>& data = plxStrip.data;
    const Received whole = DecodeWhole(host, data, stripBytes);
    const auto wholeBuffer = [&] { return static_cast<std::int32_t>(stripBytes); };
    for (std::int32_t chunk : {1, 2, 3, 97, 1460, 4096}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        EXPECT_EQ(DecodeBySchedule(
                      host, data, stripBytes, [=](std::int32_t) { return chunk; }, wholeBuffer),
                  whole);
    }
    for (std::size_t cut = 1; cut < data.size(); ++cut) {
        bool first = true;
        const auto Cut = [&](std::int32_t left) {
            const bool wasFirst = std::exchange(first, false);
            return wasFirst ? static_cast<std::int32_t>(cut) : left;
        };
        ASSERT_EQ(DecodeBySchedule(host, data, stripBytes, Cut, wholeBuffer), whole) << "cut at " << cut;
    }
}

// Random strips with part of their data overwritten: the codes rebuilt from wrong pixels are often
// incomplete, and a band's end moves. Every schedule must give what the whole input gives.
TEST_F(DecoderStreamingProperty, CorruptStripsGiveEveryScheduleWhatTheWholeInputGives) {
    constexpr std::int32_t kImages = 16;
    constexpr std::int32_t kSchedulesPerStrip = 6;
    const std::uint32_t seed = PropertySeed();
    std::mt19937 random(seed + 1);
    std::int64_t schedules = 0, raised = 0;
    for (std::int32_t i = 0; i < kImages; ++i) {
        const std::int32_t width = RandomWidth(random, i);
        const std::int32_t height = RandomHeight(random);
        const PellixTest::RandomImage image = PellixTest::RandomImage::Make(random, width, height);
        const bool withoutReference = i % 2 == 1;
        const std::vector<StripSpec> strips = PellixTest::RandomStrips(random, height, withoutReference);
        const StripSpec& strip = strips[static_cast<std::size_t>(
            Uniform(random, 0, static_cast<std::int32_t>(strips.size()) - 1))];
        SCOPED_TRACE("seed " + std::to_string(seed) + ", image " + std::to_string(i) + " (" +
                     std::to_string(width) + " x " + std::to_string(height) + "), " + strip.Name());
        const Pellix::EncodedStrip encoded = image.Encode(strip);
        std::vector<std::uint8_t> data = encoded.data;
        if (data.size() < 4) continue;
        // Random bytes over a stretch after the first few bytes, sometimes to the end.
        const auto from =
            static_cast<std::size_t>(Uniform(random, 2, static_cast<std::int32_t>(data.size()) - 1));
        const auto to = Uniform(random, 0, 1) == 0
                            ? data.size()
                            : std::min(data.size(), from + static_cast<std::size_t>(Uniform(random, 1, 64)));
        Scramble(random, data, from, to);
        PellixTest::StripHost host(width, image.ReferenceImage(), strip, encoded.codeTables);
        const std::int64_t stripBytes = static_cast<std::int64_t>(strip.rows) * width;
        const Received whole = DecodeWhole(host, data, stripBytes);
        raised += whole.raised;
        schedules += ExpectSchedulesGive(random, host, data, width, stripBytes, whole, kSchedulesPerStrip);
    }
    PellixTest::RecordReliability("streaming", "corrupt strips",
                                  {{"seed", std::to_string(seed)},
                                   {"schedules", std::to_string(schedules)},
                                   {"raised", std::to_string(raised)},
                                   {"identical", HasFailure() ? "no" : "yes"}});
    EXPECT_GT(schedules, 0);
}

// Six-bit codes with a few of them given up to the escape: the codes of those symbols read as no
// codeword, as in an incomplete code that the rebuild may make.
Image::CHuffmanCodeSet IncompleteCodeSet(std::mt19937& random) {
    Image::CHuffmanCodeSet set;
    for (Image::CHuffmanEncodeTable& table : set.tables) {
        table = Pellix::FixedSixBitTable();
        table.escape = table.entries[Uniform(random, 0, Image::kSymbolCount - 1)];
        for (std::int32_t gone = Uniform(random, 1, 8); gone > 0; --gone)
            table.entries[Uniform(random, 0, Image::kSymbolCount - 1)] = table.escape;
    }
    for (std::uint8_t& header : set.headerBytes) header = static_cast<std::uint8_t>(Uniform(random, 0, 63));
    return set;
}

// Random data under incomplete codes: the end of a cut input often falls inside a window that a
// missing codeword makes undecided. Every schedule must give what the whole input gives.
TEST_F(DecoderStreamingProperty, IncompleteCodesGiveEveryScheduleWhatTheWholeInputGives) {
    constexpr std::int32_t kCases = 40;
    constexpr std::int32_t kSchedulesPerCase = 6;
    const std::uint32_t seed = PropertySeed();
    std::mt19937 random(seed + 2);
    std::int64_t schedules = 0;
    for (std::int32_t i = 0; i < kCases; ++i) {
        const std::int32_t width = Uniform(random, 1, 40);
        const std::int32_t height = RandomHeight(random);
        const PellixTest::RandomImage image = PellixTest::RandomImage::Make(random, width, height);
        const bool withoutReference = i % 2 == 1;
        const StripSpec strip{withoutReference, 0, height};
        SCOPED_TRACE("seed " + std::to_string(seed) + ", case " + std::to_string(i) + " (" +
                     std::to_string(width) + " x " + std::to_string(height) + ")");
        Image::CHuffmanCodeSet set = IncompleteCodeSet(random);
        const std::vector<std::uint8_t> block = Pellix::WriteCodeTables(set);
        std::vector<std::uint8_t> data(static_cast<std::size_t>(Uniform(random, 2, 2 * width * height)));
        Scramble(random, data, 0, data.size());
        PellixTest::StripHost host(width, image.ReferenceImage(), strip, block);
        const std::int64_t stripBytes = static_cast<std::int64_t>(strip.rows) * width;
        const Received whole = DecodeWhole(host, data, stripBytes);
        schedules += ExpectSchedulesGive(random, host, data, width, stripBytes, whole, kSchedulesPerCase);
    }
    PellixTest::RecordReliability("streaming", "incomplete codes",
                                  {{"seed", std::to_string(seed)},
                                   {"schedules", std::to_string(schedules)},
                                   {"identical", HasFailure() ? "no" : "yes"}});
}

// Resumed band attempts against attempts that start every band again from its first byte: under the
// same random schedules, valid, corrupt and incompletely coded strips in both modes must give the same
// answer, bytes and reports call by call.
TEST_F(DecoderStreamingProperty, ResumedAttemptsAnswerAsRestartedOnes) {
    constexpr std::int32_t kCases = 36;
    constexpr std::int32_t kSchedulesPerCase = 3;
    const std::uint32_t seed = PropertySeed();
    std::mt19937 random(seed + 3);
    std::int64_t schedules = 0;
    for (std::int32_t i = 0; i < kCases; ++i) {
        const std::int32_t width = RandomWidth(random, i);
        const std::int32_t height = RandomHeight(random);
        const PellixTest::RandomImage image = PellixTest::RandomImage::Make(random, width, height);
        const bool withoutReference = i % 2 == 1;
        const StripSpec strip{withoutReference, 0, height};
        const std::int32_t kind = i / 2 % 3; // valid, corrupt, incomplete codes
        SCOPED_TRACE("seed " + std::to_string(seed) + ", case " + std::to_string(i) + " (" +
                     std::to_string(width) + " x " + std::to_string(height) + "), kind " +
                     std::to_string(kind));
        const Pellix::EncodedStrip encoded = image.Encode(strip);
        std::vector<std::uint8_t> block = encoded.codeTables;
        std::vector<std::uint8_t> data = encoded.data;
        if (kind == 1 && data.size() > 2) {
            const auto from =
                static_cast<std::size_t>(Uniform(random, 2, static_cast<std::int32_t>(data.size()) - 1));
            Scramble(random, data, from, data.size());
        } else if (kind == 2) {
            Image::CHuffmanCodeSet set = IncompleteCodeSet(random);
            block = Pellix::WriteCodeTables(set);
            Scramble(random, data, 0, data.size());
        }
        PellixTest::StripHost host(width, image.ReferenceImage(), strip, block);
        const std::int64_t stripBytes = static_cast<std::int64_t>(strip.rows) * width;
        for (std::int32_t s = 0; s < kSchedulesPerCase; ++s) {
            SCOPED_TRACE("schedule " + std::to_string(s));
            const std::uint32_t scheduleSeed = static_cast<std::uint32_t>(random());
            const Sizes sizes = ScheduleSizes(random, data.size(), stripBytes);
            Received runs[2];
            for (Image::BandAttempts attempts : {Image::BandAttempts::Resume, Image::BandAttempts::Restart}) {
                std::mt19937 schedule(scheduleSeed);
                runs[attempts == Image::BandAttempts::Restart] = DecodeBySchedule(
                    host, data, stripBytes,
                    [&](std::int32_t left) { return ChunkSize(schedule, sizes, left); },
                    [&] { return std::max(1, BufferSize(schedule, sizes, width, stripBytes)); }, attempts);
            }
            ASSERT_EQ(runs[0], runs[1]);
            ASSERT_EQ(runs[0].trace, runs[1].trace) << "answers, bytes per pull or pushes differ";
            ++schedules;
        }
    }
    PellixTest::RecordReliability("streaming", "resumed against restarted attempts",
                                  {{"seed", std::to_string(seed)},
                                   {"schedules", std::to_string(schedules)},
                                   {"identical", HasFailure() ? "no" : "yes"}});
}

// A band whose input runs out while it is decoded straight into the host's buffer: the host may write
// over that buffer's free part before it pulls into the same buffer again, and the rows must not
// depend on it.
TEST_F(DecoderStreamingProperty, HostWritesOverItsFreeRoomBetweenPulls) {
    std::mt19937 random(PropertySeed() + 4);
    for (const bool withoutReference : {false, true}) {
        SCOPED_TRACE(withoutReference ? "mode 1" : "mode 0");
        const std::int32_t width = 300, height = 96;
        const PellixTest::RandomImage image = PellixTest::RandomImage::Make(random, width, height);
        const StripSpec strip{withoutReference, 0, height};
        const Pellix::EncodedStrip encoded = image.Encode(strip);
        const std::vector<std::uint8_t>& data = encoded.data;
        PellixTest::StripHost host(width, image.ReferenceImage(), strip, encoded.codeTables);
        const std::int64_t stripBytes = static_cast<std::int64_t>(height) * width;
        const Received whole = DecodeWhole(host, data, stripBytes);
        ASSERT_EQ(static_cast<std::int64_t>(whole.rows.size()), stripBytes);

        Qto::CPtr<ISimpleCodec> decoder = host.CreateDecoder();
        Qto::CPtr<Host::CByteBuffer> buffer =
            Host::CByteBuffer::Create(static_cast<std::int32_t>(stripBytes));
        const auto half = static_cast<std::ptrdiff_t>(data.size() / 2);
        decoder->PushInput(Host::CByteBuffer::Create({data.begin(), data.begin() + half}).Get());
        EXPECT_EQ(decoder->PullOutput(buffer.Get()), ISimpleCodec::kNeedsInput);
        std::fill(buffer->GetBuffer() + buffer->GetLength(), buffer->GetBuffer() + stripBytes, 0x5A);
        decoder->PushInput(Host::CByteBuffer::Create({data.begin() + half, data.end()}).Get());
        decoder->FinishInput();
        EXPECT_EQ(decoder->PullOutput(buffer.Get()), ISimpleCodec::kFinished);
        EXPECT_EQ(buffer->Bytes(), whole.rows);
    }
}

} // namespace
