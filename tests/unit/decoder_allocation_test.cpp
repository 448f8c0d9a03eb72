// Allocation-failure sweep over whole strip decodes, of random images and of a conformance vector: for
// each scenario the kth allocation fails, for every k until the scenario runs through without a
// failure. A run that stops at the failure must end
// with the memory exception; a run that goes on (the failed call made again) must still give exactly
// the right rows and reports. Either way every framework block and host reference is given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

#include "decoderharness.h"
#include "formats/netpbm.h"
#include "formats/plx.h"
#include "messages.h"
#include "reliabilityrecords.h"
#include "testsupport.h"

namespace {

using Image::ISimpleCodec;
using PellixTest::Raised;
using PellixTest::RaisedBy;
using PellixTest::StripSpec;

struct SweepScenario {
    const char* name;
    std::int32_t width;
    std::int32_t height;
    StripSpec strip;
    std::int32_t chunkBytes;  // each PushInput
    std::int32_t bufferBytes; // each PullOutput's capacity (less at the strip's end)
    bool codeTables = true;   // false: the parameters hold no block
    // A conformance vector of tests/data/vectors (its first strip) instead of a random image: real
    // codes whose rebuilds take secondary decode tables in every context.
    const char* vector = nullptr;
};

void PrintTo(const SweepScenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

// What the scenario should give: the strip's rows and the reports; one report at the end of a strip
// that decodes (output asked for beyond it), or the construction's report.
struct SweepExpectation {
    std::vector<std::uint8_t> rows;
    std::vector<std::wstring> reports;
};

// What a scenario decodes: its strip's code tables and data, the rows it gives, and the reference
// image (a fresh one for each run).
struct SweepSource {
    std::int32_t width = 0;
    Pellix::EncodedStrip encoded;
    std::vector<std::uint8_t> rows;
    std::function<Qto::CPtr<Host::CReferenceImage>()> reference;
};

// A conformance vector's first strip, with its mask's rows as the reference runs.
SweepSource VectorSource(const char* name) {
    const auto folder = PellixTest::ProjectDataDir() / "vectors";
    const Pellix::PlxImage plx = Pellix::ReadPlxFile(folder / (std::string(name) + ".plx"));
    const Pellix::BilevelImage mask = Pellix::ReadPbmFile(folder / (std::string(name) + ".pbm"));
    const Pellix::GreyImage expected = Pellix::ReadPgmFile(folder / (std::string(name) + ".pgm"));
    std::vector<std::vector<std::int32_t>> lists;
    for (std::int32_t y = 0; y < mask.height; ++y)
        lists.push_back(Host::RunsOfPixels(mask.Row(y), mask.width));
    const Pellix::PlxStrip& strip = plx.strips.front();
    SweepSource source;
    source.width = static_cast<std::int32_t>(plx.width);
    source.encoded = Pellix::EncodedStrip{strip.codeTables, strip.data};
    const std::size_t first = static_cast<std::size_t>(strip.start) * plx.width;
    source.rows.assign(expected.pixels.begin() + first,
                       expected.pixels.begin() + first + static_cast<std::size_t>(strip.height) * plx.width);
    source.reference = [width = mask.width, height = mask.height, lists] {
        return Host::CReferenceImage::FromRunLists(width, height, lists);
    };
    return source;
}

// Everything a run hands the decoder, made before allocations start to fail: the host objects, the
// chunks and enough output buffers for any run, and their state to compare afterwards.
class SweepHost {
public:
    SweepHost(const SweepScenario& scenario, const SweepSource& source)
        : host(source.width, source.reference(), scenario.strip,
               scenario.codeTables ? source.encoded.codeTables : std::vector<std::uint8_t>{}),
          chunks(PellixTest::Chunks(source.encoded.data, scenario.chunkBytes)) {
        const std::size_t bytes = static_cast<std::size_t>(scenario.strip.rows) * source.width;
        const std::size_t pulls = bytes / scenario.bufferBytes + chunks.size() + 16;
        for (std::size_t i = 0; i < pulls; ++i)
            buffers.push_back(Host::CByteBuffer::Create(scenario.bufferBytes));
    }

    std::vector<std::int32_t> State() const {
        std::vector<std::int32_t> state = host.HostState();
        for (const auto& chunk : chunks) state.push_back(chunk->GetReferenceCount());
        for (const auto& buffer : buffers) state.push_back(buffer->GetReferenceCount());
        return state;
    }

    PellixTest::StripHost host;
    std::vector<Qto::CPtr<Host::CByteBuffer>> chunks;
    std::vector<Qto::CPtr<Host::CByteBuffer>> buffers;
};

struct RunOutcome {
    std::int64_t allocations = 0;
    std::int32_t memoryExceptions = 0;
    Raised stoppedBy = Raised::Nothing; // the exception that ended a run that stops at the first one
    std::vector<std::uint8_t> rows;
    std::vector<std::wstring> reports;
    std::string problem; // a protocol answer the host did not expect
    bool leaked = false;
    bool referencesChanged = false;
};

// One run of a scenario with allocation `failAt` failing (0: none). Resilient runs make a call that
// raised the memory exception again; the others stop at the first exception.
class SweepRun {
public:
    SweepRun(const SweepScenario& scenario, SweepHost& host, bool resilient)
        : m_scenario(scenario), m_host(host), m_resilient(resilient) {}

    RunOutcome Run(std::int64_t failAt) {
        const std::vector<std::int32_t> stateBefore = m_host.State();
        const std::int64_t liveBefore = Qto::GetLiveBlockCount();
        const std::int64_t allocationsBefore = Qto::GetAllocationCount();
        Qto::FailNthAllocation(failAt);
        // A construction that ends at a report leaves nothing to decode.
        if (Step([&] { m_decoder = m_host.host.CreateDecoder(); }) && m_host.host.Sink().Texts().empty())
            DecodeStrip();
        Qto::FailNthAllocation(0);
        m_decoder.Clear();
        m_outcome.allocations = Qto::GetAllocationCount() - allocationsBefore;
        m_outcome.reports = m_host.host.Sink().Texts();
        m_outcome.leaked = Qto::GetLiveBlockCount() != liveBefore;
        m_outcome.referencesChanged = m_host.State() != stateBefore;
        return m_outcome;
    }

private:
    enum class Next { Go, Again, Stop };

    // What follows an exception: a resilient run makes the call again after its one memory exception;
    // anything else stops the run.
    Next After(Raised raised) {
        if (raised == Raised::Nothing) return Next::Go;
        if (raised == Raised::MemoryException) ++m_outcome.memoryExceptions;
        if (m_resilient && raised == Raised::MemoryException && m_outcome.memoryExceptions == 1)
            return Next::Again;
        m_outcome.stoppedBy = raised;
        return Next::Stop;
    }

    // Runs a call, again after a memory exception in a resilient run; false when the run stops.
    template <class Call> bool Step(Call&& call) {
        for (;;) {
            const Next next = After(RaisedBy(call));
            if (next != Next::Again) return next == Next::Go;
        }
    }

    // The host loop: pull while output comes, push a chunk (or finish) when input is needed, and
    // never ask for more than the strip still holds; at the end one pull beyond the strip.
    void DecodeStrip() {
        const std::int64_t total = static_cast<std::int64_t>(m_scenario.strip.rows) * m_scenario.width;
        std::size_t nextChunk = 0;
        bool finished = false;
        while (static_cast<std::int64_t>(m_outcome.rows.size()) < total) {
            const std::int64_t room =
                std::min<std::int64_t>(m_scenario.bufferBytes, total - m_outcome.rows.size());
            std::int32_t answer = -1;
            const Next next = Pull(room, answer);
            if (next == Next::Stop) return;
            if (next == Next::Again) continue;
            if (answer == ISimpleCodec::kNeedsInput) {
                if (nextChunk < m_host.chunks.size()) {
                    if (!Step([&] { m_decoder->PushInput(m_host.chunks[nextChunk].Get()); })) return;
                    ++nextChunk;
                } else if (!finished) {
                    if (!Step([&] { m_decoder->FinishInput(); })) return;
                    finished = true;
                }
            } else if (answer == ISimpleCodec::kFinished) {
                m_outcome.problem = "finished before the strip was complete";
                return;
            }
        }
        if (!finished && !Step([&] { m_decoder->FinishInput(); })) return;
        for (;;) {
            std::int32_t answer = -1;
            const Next next = Pull(std::min<std::int64_t>(16, m_scenario.bufferBytes), answer);
            if (next == Next::Again) continue;
            if (next == Next::Go && answer != ISimpleCodec::kFinished)
                m_outcome.problem = "no answer 2 after the strip";
            return;
        }
    }

    // One PullOutput into a buffer with `room` free bytes; the bytes placed in it are kept whether the
    // call returns or raises.
    Next Pull(std::int64_t room, std::int32_t& answer) {
        if (m_nextBuffer == m_host.buffers.size()) {
            m_outcome.problem = "more pulls than a host would need";
            return Next::Stop;
        }
        Host::CByteBuffer& buffer = *m_host.buffers[m_nextBuffer++];
        const std::int32_t before = buffer.GetCapacity() - static_cast<std::int32_t>(room);
        buffer.SetLength(before);
        const Raised raised = RaisedBy([&] { answer = m_decoder->PullOutput(&buffer); });
        const std::vector<std::uint8_t> bytes = buffer.Bytes();
        m_outcome.rows.insert(m_outcome.rows.end(), bytes.begin() + before, bytes.end());
        return After(raised);
    }

    const SweepScenario& m_scenario;
    SweepHost& m_host;
    bool m_resilient;
    Qto::CPtr<ISimpleCodec> m_decoder;
    std::size_t m_nextBuffer = 0;
    RunOutcome m_outcome;
};

class DecoderAllocationSweep : public PellixTest::LeakCheckedTest,
                               public ::testing::WithParamInterface<SweepScenario> {};

const SweepScenario kScenarios[] = {
    // Four bands (32, 32, 32, 4 rows) and three rebuilds; bands overflow 500-byte buffers.
    {"Mode1FourBands", 37, 100, {true, 0, 100}, 300, 500},
    {"Mode0FourBands", 37, 100, {false, 0, 100}, 300, 500},
    // A strip inside the image: its row below is collected too; buffers larger than a band.
    {"Mode0MiddleStrip", 29, 100, {false, 32, 64}, 97, 4096},
    // One-pixel rows, 3-byte buffers and 5-byte chunks: many pulls and joins.
    {"Mode1WidthOne", 1, 70, {true, 0, 70}, 5, 3},
    // Construction ending at a report.
    {"Mode0NoCodeTables", 21, 64, {false, 0, 64}, 64, 64, false},
    {"Mode1HeightNotBandMultiple", 21, 100, {true, 0, 40}, 64, 64},
    // A real mode-0 strip of four bands: the codes of every context, the block's and the rebuilt
    // ones, take secondary decode tables (three each).
    {"Mode0VectorEscapes", 40, 128, {false, 0, 128}, 211, 1000, true, "syn-escapes-m0"},
};

TEST_P(DecoderAllocationSweep, EveryFailurePointEndsCleanly) {
    const SweepScenario& scenario = GetParam();
    SweepSource source;
    if (scenario.vector != nullptr) {
        source = VectorSource(scenario.vector);
        ASSERT_EQ(source.width, scenario.width);
    } else {
        std::mt19937 random(static_cast<std::uint32_t>(scenario.width * 7919 + scenario.height));
        const auto image = std::make_shared<PellixTest::RandomImage>(
            PellixTest::RandomImage::Make(random, scenario.width, scenario.height));
        // A strip the decoder reports at construction is encoded as its first band, for its code tables.
        StripSpec encodedStrip = scenario.strip;
        encodedStrip.rows = std::min(encodedStrip.rows, scenario.height - encodedStrip.start);
        source.width = image->width;
        source.encoded = image->Encode(encodedStrip);
        source.rows = image->Expected(scenario.strip);
        source.reference = [image] { return image->ReferenceImage(); };
    }

    SweepExpectation expected;
    const bool constructionReport =
        !scenario.codeTables ||
        (scenario.strip.start + scenario.strip.rows < scenario.height && scenario.strip.rows % 32 != 0);
    if (constructionReport) {
        expected.reports = {PellixTest::MessageText(Image::kInvalidFileId)};
    } else {
        expected.rows = source.rows;
        expected.reports = {PellixTest::MessageText(Image::kInvalidStripSizeId)};
    }

    // The run without failures fixes the number of failure points.
    std::int64_t failurePoints = 0;
    {
        SweepHost host(scenario, source);
        const RunOutcome clean = SweepRun(scenario, host, false).Run(0);
        ASSERT_EQ(clean.stoppedBy, Raised::Nothing);
        ASSERT_EQ(clean.problem, "");
        ASSERT_EQ(clean.rows, expected.rows);
        ASSERT_EQ(clean.reports, expected.reports);
        ASSERT_FALSE(clean.leaked);
        ASSERT_FALSE(clean.referencesChanged);
        failurePoints = clean.allocations;
    }
    ASSERT_GT(failurePoints, 0);

    std::int64_t stoppedRuns = 0, goneOnRuns = 0, leaks = 0, referenceFaults = 0, wrongOutputs = 0;
    for (std::int64_t k = 1; k <= failurePoints + 1; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(failurePoints) + " fails");
        {
            SweepHost host(scenario, source);
            const RunOutcome stopped = SweepRun(scenario, host, false).Run(k);
            leaks += stopped.leaked;
            referenceFaults += stopped.referencesChanged;
            EXPECT_FALSE(stopped.leaked);
            EXPECT_FALSE(stopped.referencesChanged);
            if (k > failurePoints) {
                EXPECT_EQ(stopped.stoppedBy, Raised::Nothing) << "past the last allocation nothing fails";
                EXPECT_EQ(stopped.rows, expected.rows);
                continue;
            }
            EXPECT_EQ(stopped.stoppedBy, Raised::MemoryException);
            EXPECT_EQ(stopped.problem, "");
            ++stoppedRuns;
        }
        {
            SweepHost host(scenario, source);
            const RunOutcome goneOn = SweepRun(scenario, host, true).Run(k);
            leaks += goneOn.leaked;
            referenceFaults += goneOn.referencesChanged;
            const bool wrong = goneOn.rows != expected.rows || goneOn.reports != expected.reports;
            wrongOutputs += wrong;
            EXPECT_EQ(goneOn.memoryExceptions, 1);
            EXPECT_EQ(goneOn.stoppedBy, Raised::Nothing);
            EXPECT_EQ(goneOn.problem, "");
            EXPECT_FALSE(wrong) << "rows or reports differ after the failed call was made again: "
                                << goneOn.rows.size() << " of " << expected.rows.size()
                                << " bytes, first difference at "
                                << (std::mismatch(goneOn.rows.begin(), goneOn.rows.end(),
                                                  expected.rows.begin(), expected.rows.end())
                                        .first -
                                    goneOn.rows.begin())
                                << ", " << goneOn.reports.size() << " reports, stopped by "
                                << goneOn.stoppedBy;
            EXPECT_FALSE(goneOn.leaked);
            EXPECT_FALSE(goneOn.referencesChanged);
            ++goneOnRuns;
        }
    }
    PellixTest::RecordReliability("allocation", scenario.name,
                                  {{"strip", scenario.strip.Name()},
                                   {"width", std::to_string(scenario.width)},
                                   {"image_rows", std::to_string(scenario.height)},
                                   {"failure_points", std::to_string(failurePoints)},
                                   {"stopped_runs", std::to_string(stoppedRuns)},
                                   {"resumed_runs", std::to_string(goneOnRuns)},
                                   {"wrong_outputs", std::to_string(wrongOutputs)},
                                   {"leaks", std::to_string(leaks)},
                                   {"reference_faults", std::to_string(referenceFaults)}});
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DecoderAllocationSweep, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<SweepScenario>& info) { return info.param.name; });

} // namespace
