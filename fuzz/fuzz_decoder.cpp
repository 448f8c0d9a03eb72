// Fuzzes the whole decoder as a host drives it through ISimpleCodec: fuzzed geometry, attributes,
// reference image and code-table block, compressed data pushed in fuzzed chunks and pulled into
// fuzzed buffers, in a fuzzed order that includes the calls a careless host makes, with an optional
// allocation failure. Whatever happens must stay inside the protocol, leave no block behind, and give
// bytes that a plain host (all data in one chunk, one buffer for the strip) gets as well.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytebuffer.h"
#include "encoder/codetablewriter.h"
#include "fuzzcheck.h"
#include "fuzzentry.h"
#include "fuzzinput.h"
#include "fuzzrunlists.h"
#include "leveltables.h"
#include "memorystream.h"
#include "pellixlosslessdecoder.h"
#include "pellixlosslessparams.h"
#include "pellixlosslessservices.h"
#include "quarto/errors.h"
#include "quarto/memory.h"
#include "referenceimage.h"
#include "reportsink.h"

namespace {

using Image::ISimpleCodec;

constexpr std::int64_t kMaxImageBytes = 1 << 16; // keeps one run to milliseconds
// The host that finishes a script takes at least this much per chunk and per buffer, so that small
// sizes (the script's business) do not make every run thousands of calls long.
constexpr std::int32_t kLeastFinishingSize = 1024;
constexpr std::size_t kSmallData = 4096;

enum class EOperation : std::uint8_t { Push, Pull, Finish, PushAfterFinish };

struct COperation {
    EOperation kind;
    std::int32_t size;
};

struct CDecoderCase {
    std::int32_t width = 1;
    std::int32_t imageHeight = 1;
    std::uint32_t attributes = 0;
    std::int32_t stripStart = 0;
    std::int32_t stripHeight = 1;
    std::uint8_t hostFault = 0; // 0xFD, 0xFE, 0xFF: a reference image that breaks the contract
    std::vector<std::vector<std::int32_t>> referenceRows;
    bool codeTablesThroughStream = true;
    std::vector<std::uint8_t> codeTables;
    std::int64_t failingAllocation = 0;
    std::vector<COperation> operations;
    std::span<const std::uint8_t> data;
};

// Mostly strips a host may ask for (aligned, inside the image), sometimes any numbers.
void TakeGeometry(Fuzz::CFuzzInput& input, CDecoderCase& c) {
    const std::uint8_t style = input.Take<std::uint8_t>();
    if ((style & 3u) < 2) {
        c.stripStart = 32 * input.TakeInRange(0, (c.imageHeight - 1) / 32);
        const std::int32_t bands = input.TakeInRange(0, 16);
        c.stripHeight =
            bands == 0 ? c.imageHeight - c.stripStart : std::min(32 * bands, c.imageHeight - c.stripStart);
    } else if ((style & 3u) == 2) {
        c.stripStart = input.TakeInRange(-40, c.imageHeight + 8);
        c.stripHeight = input.TakeInRange(-40, c.imageHeight + 40);
    } else {
        c.stripStart = input.Take<std::int32_t>();
        c.stripHeight = input.Take<std::int32_t>();
    }
}

// Rows from a bit pattern repeated over the image, first bit lowest (runs a host sends), or from fuzzed run
// lists repeated down the image (anything a host might send).
void TakeReference(Fuzz::CFuzzInput& input, CDecoderCase& c) {
    if (input.TakeBool()) {
        const std::span<const std::uint8_t> pattern = input.TakeBytes(input.TakeInRange(1, 8192));
        std::vector<std::uint8_t> row(static_cast<std::size_t>(c.width));
        std::size_t bit = 0;
        for (std::int32_t y = 0; y < c.imageHeight; ++y) {
            for (std::uint8_t& pixel : row) {
                pixel = pattern.empty() ? 0 : (pattern[(bit / 8) % pattern.size()] >> (bit % 8)) & 1u;
                ++bit;
            }
            c.referenceRows.push_back(Host::RunsOfPixels(row.data(), c.width));
        }
        return;
    }
    std::vector<std::vector<std::int32_t>> lists(static_cast<std::size_t>(input.TakeInRange(1, 8)));
    for (auto& list : lists) {
        Fuzz::TakeRunList(input, c.width, list);
        if (!list.empty() && list.back() == Qto::kEndOfRuns) list.pop_back(); // the row source adds it
    }
    for (std::int32_t y = 0; y < c.imageHeight; ++y) c.referenceRows.push_back(lists[y % lists.size()]);
}

// Blocks this short never parse; their bytes are the recipe of an incomplete code instead: six-bit
// codes in every table, the first byte naming the symbol whose code becomes the escape, the others
// symbols given up to it, so that their codes are no codeword. Random data under such codes ends
// inside undecided windows at many cuts of the input.
constexpr std::size_t kIncompleteRecipeBytes = 8;

std::vector<std::uint8_t> IncompleteCodeBlock(std::span<const std::uint8_t> recipe) {
    Image::CHuffmanCodeSet set;
    for (Image::CHuffmanEncodeTable& table : set.tables) {
        table = Pellix::FixedSixBitTable();
        table.escape = table.entries[recipe[0] & (Image::kSymbolCount - 1)];
        for (std::uint8_t symbol : recipe.subspan(1))
            table.entries[symbol & (Image::kSymbolCount - 1)] = table.escape;
    }
    return Pellix::WriteCodeTables(set);
}

CDecoderCase TakeCase(Fuzz::CFuzzInput& input) {
    CDecoderCase c;
    c.width = input.TakeInRange(1, 4096);
    c.imageHeight = input.TakeInRange(1, 512);
    c.imageHeight =
        static_cast<std::int32_t>(std::min<std::int64_t>(c.imageHeight, kMaxImageBytes / c.width));
    c.imageHeight = std::max(c.imageHeight, 1);
    c.attributes = input.Take<std::uint32_t>();
    TakeGeometry(input, c);
    c.hostFault = input.Take<std::uint8_t>();
    const std::uint8_t failure = input.Take<std::uint8_t>();
    c.failingAllocation = failure >= 0xE0 ? failure - 0xDF : 0;
    c.codeTablesThroughStream = !input.TakeBool();
    const std::span<const std::uint8_t> block = input.TakeBytes(input.TakeInRange(0, 700));
    c.codeTables.assign(block.begin(), block.end());
    if (!block.empty() && block.size() < kIncompleteRecipeBytes) c.codeTables = IncompleteCodeBlock(block);
    TakeReference(input, c);
    const std::int32_t operationCount = input.TakeInRange(0, 32);
    for (std::int32_t i = 0; i < operationCount; ++i) {
        const auto kind = static_cast<EOperation>(input.Take<std::uint8_t>() % 4);
        c.operations.push_back(COperation{kind, input.TakeInRange(0, 0xFFFF)});
    }
    c.data = input.TakeRest();
    return c;
}

Qto::CPtr<Host::CReferenceImage> MakeReferenceImage(const CDecoderCase& c) {
    Qto::CPtr<Host::CReferenceImage> image =
        Host::CReferenceImage::FromRunLists(c.width, c.imageHeight, c.referenceRows);
    if (c.hostFault == 0xFD) image->SetPlaneCount(1);
    if (c.hostFault == 0xFE) image->SetRowSourceWithoutReader(true);
    if (c.hostFault == 0xFF) image->SetReportedSize(c.width + 1, c.imageHeight);
    return image;
}

// False when the services refuse the block as a host stream would carry it.
bool SetCodeTables(const CDecoderCase& c, Image::IPellixLosslessParams& params) {
    Qto::CByteArray block;
    if (c.codeTablesThroughStream) {
        Image::CPellixLosslessServices services;
        Qto::CPtr<Host::CMemoryStream> stream = Host::CMemoryStream::Create(c.codeTables);
        if (!services.ReadCodeTables(stream.Get(), block)) return false;
    } else if (!c.codeTables.empty()) {
        block.Reserve(static_cast<std::int32_t>(c.codeTables.size()));
        std::copy(c.codeTables.begin(), c.codeTables.end(), block.buffer);
        block.count = static_cast<std::int32_t>(c.codeTables.size());
    }
    params.SetCodeTables(block);
    return true;
}

// What one host saw of the decoder.
struct CHostRun {
    bool created = false;
    bool reportedAtCreation = false;
    bool raised = false;          // a framework exception out of a pull
    bool allDataFinished = false; // every byte pushed and the input finished
    std::vector<std::uint8_t> output;
    std::size_t outputBeforeRaise = 0;
    std::vector<std::wstring> reports;
};

bool IsOutputByte(std::uint8_t byte, bool withoutReference) {
    const Image::CLevelTable& levels =
        withoutReference ? Image::kLevelTableWithoutReference : Image::kLevelTableWithReference;
    return std::find(levels.begin(), levels.end(), byte) != levels.end();
}

// A host's calls with their protocol checks; a framework exception ends a call, never the host.
class CHost {
public:
    CHost(const CDecoderCase& c, ISimpleCodec& decoder, CHostRun& run)
        : m_case(c), m_decoder(decoder), m_run(run) {}

    void Push(std::int32_t size) {
        const std::size_t count =
            std::min<std::size_t>(static_cast<std::size_t>(size), m_case.data.size() - m_pushed);
        const std::vector<std::uint8_t> bytes(m_case.data.begin() + m_pushed,
                                              m_case.data.begin() + m_pushed + count);
        if (!Call([&] { m_decoder.PushInput(Host::CByteBuffer::Create(bytes).Get()); })) return;
        Fuzz::Check(!m_finished || count == 0, "a chunk accepted after the end of the input");
        m_pushed += count;
    }

    void Finish() {
        const bool raised = !Call([&] { m_decoder.FinishInput(); });
        Fuzz::Check(raised == m_finished, "FinishInput twice accepted, or the first one refused");
        m_finished = true;
    }

    // The pull's result, or -1 when it raised.
    std::int32_t Pull(std::int32_t capacity) {
        Qto::CPtr<Host::CByteBuffer> buffer;
        if (!Call([&] { buffer = Host::CByteBuffer::Create(capacity); })) return -1;
        std::int32_t result = -1;
        const bool returned = Call([&] { result = m_decoder.PullOutput(buffer.Get()); });
        Fuzz::Check(buffer->GetReferenceCount() == 1, "the decoder kept the output buffer");
        Fuzz::Check(buffer->GetLength() >= 0 && buffer->GetLength() <= capacity, "output beyond the buffer");
        const std::vector<std::uint8_t> bytes = buffer->Bytes();
        for (std::uint8_t byte : bytes)
            Fuzz::Check(IsOutputByte(byte, (m_case.attributes & 1u) != 0), "an output byte no level gives");
        m_run.output.insert(m_run.output.end(), bytes.begin(), bytes.end());
        if (!returned) {
            if (!m_run.raised) m_run.outputBeforeRaise = m_run.output.size() - bytes.size();
            m_run.raised = true;
            return -1;
        }
        CheckResult(result, capacity);
        return result;
    }

    bool Finished() const noexcept { return m_finished; }
    bool AllPushed() const noexcept { return m_pushed == m_case.data.size(); }
    bool MemoryRanOut() const noexcept { return m_memoryRanOut; }

private:
    void CheckResult(std::int32_t result, std::int32_t capacity) {
        Fuzz::Check(result >= ISimpleCodec::kMoreOutput && result <= ISimpleCodec::kFinished,
                    "an unknown result");
        Fuzz::Check(result != ISimpleCodec::kNeedsInput || !m_finished, "asks for input after the end of it");
        Fuzz::Check(result != ISimpleCodec::kFinished || m_finished, "finished before the end of the input");
        // A buffer without room still answers "more output" while unread input is queued.
        Fuzz::Check(!m_saidFinished || result == ISimpleCodec::kFinished || capacity == 0,
                    "went on after it had finished");
        if (result == ISimpleCodec::kFinished) m_saidFinished = true;
    }

    // Runs one call; false when it raised. Only the framework's exceptions may leave the decoder.
    template <typename Function> bool Call(Function call) {
        try {
            call();
            return true;
        } catch (Qto::CMemoryException* e) {
            e->Delete();
            Fuzz::Check(m_case.failingAllocation != 0, "out of memory without a failing allocation");
            m_memoryRanOut = true;
        } catch (Qto::CException* e) {
            e->Delete();
        }
        return false;
    }

    const CDecoderCase& m_case;
    ISimpleCodec& m_decoder;
    CHostRun& m_run;
    std::size_t m_pushed = 0;
    bool m_finished = false;
    bool m_saidFinished = false;
    bool m_memoryRanOut = false;
};

// After the scripted calls, a host that pushes what is left and pulls until the decoder is done.
void DriveToTheEnd(CHost& host, std::int32_t chunkSize, std::int32_t bufferSize, CHostRun& run) {
    for (std::int32_t calls = 0; calls < 20000 && !host.MemoryRanOut(); ++calls) {
        const std::int32_t result = host.Pull(bufferSize);
        if (result == ISimpleCodec::kMoreOutput) continue;
        if (result != ISimpleCodec::kNeedsInput) break; // finished, or raised
        if (!host.AllPushed())
            host.Push(std::max(chunkSize, 1));
        else
            host.Finish();
    }
    run.allDataFinished = host.AllPushed() && host.Finished() && !host.MemoryRanOut();
}

Qto::CPtr<ISimpleCodec> CreateDecoder(const CDecoderCase& c, Qto::CPtr<Host::CReportSink>& sink,
                                      CHostRun& run) {
    Qto::CPtr<Image::CPellixLosslessParams> params(new Image::CPellixLosslessParams());
    if (c.width >= 1) params->SetWidth(c.width);
    params->SetAttributes(0xFFFFFFFFu, c.attributes);
    params->SetStripStart(c.stripStart);
    params->SetStripHeight(c.stripHeight);
    params->SetReferenceImage(MakeReferenceImage(c).Get());
    if (!SetCodeTables(c, *params)) return {};
    sink = Host::CReportSink::Create();
    Image::CPellixLosslessServices services;
    Qto::CPtr<ISimpleCodec> decoder = services.CreateDecoder(params.Get(), sink.Get());
    run.created = true;
    run.reportedAtCreation = !sink->Texts().empty();
    return decoder;
}

// The fuzzed host: the scripted calls, then to the end, with the allocation failure armed.
CHostRun RunFuzzedHost(const CDecoderCase& c) {
    CHostRun run;
    Qto::CPtr<Host::CReportSink> sink;
    Qto::CPtr<ISimpleCodec> decoder;
    Qto::FailNthAllocation(c.failingAllocation);
    try {
        decoder = CreateDecoder(c, sink, run);
    } catch (Qto::CException* e) {
        e->Delete();
    }
    if (decoder) {
        CHost host(c, *decoder, run);
        std::int32_t chunkSize = 4096, bufferSize = 65536;
        for (const COperation& operation : c.operations) {
            switch (operation.kind) {
            case EOperation::Push:
                host.Push(chunkSize = operation.size);
                break;
            case EOperation::Pull:
                host.Pull(bufferSize = operation.size);
                break;
            case EOperation::Finish:
                host.Finish();
                break;
            case EOperation::PushAfterFinish:
                if (host.Finished()) host.Push(operation.size);
                break;
            }
            if (host.MemoryRanOut()) break;
        }
        // Small strips may be finished in small chunks: every cut of their input is worth a try.
        const std::int32_t leastChunk = c.data.size() <= kSmallData ? 1 : kLeastFinishingSize;
        DriveToTheEnd(host, std::max(chunkSize, leastChunk), std::max(bufferSize, kLeastFinishingSize), run);
    }
    Qto::FailNthAllocation(0);
    if (sink) run.reports = sink->Texts();
    return run;
}

// The plain host: everything in one chunk, the end of input, then buffers of the whole strip.
CHostRun RunPlainHost(const CDecoderCase& c) {
    CHostRun run;
    Qto::CPtr<Host::CReportSink> sink;
    try {
        Qto::CPtr<ISimpleCodec> decoder = CreateDecoder(c, sink, run);
        if (!decoder || run.reportedAtCreation) return run;
        CHost host(c, *decoder, run);
        host.Push(static_cast<std::int32_t>(std::min<std::size_t>(c.data.size(), INT32_MAX)));
        host.Finish();
        const std::int64_t stripBytes = static_cast<std::int64_t>(c.width) * c.stripHeight;
        DriveToTheEnd(
            host, 1, static_cast<std::int32_t>(std::clamp<std::int64_t>(stripBytes, 1, kMaxImageBytes)), run);
    } catch (Qto::CException* e) {
        e->Delete();
    }
    if (sink) run.reports = sink->Texts();
    return run;
}

void CheckReports(const CHostRun& run) {
    for (const std::wstring& text : run.reports) {
        bool known = false;
        for (auto kind : {Image::PellixMessage::InvalidFile, Image::PellixMessage::InvalidStripSize,
                          Image::PellixMessage::Error})
            known = known || Image::GetPellixMessage(kind).UnicodeStr() == text.c_str();
        Fuzz::Check(known, "a report with a text of no message");
    }
}

void CompareHosts(const CDecoderCase& c, const CHostRun& fuzzed, const CHostRun& plain) {
    if (!fuzzed.created || !plain.created) return;
    if (fuzzed.reportedAtCreation) Fuzz::Check(fuzzed.output.empty(), "an incomplete decoder gave output");
    const std::size_t trusted = fuzzed.raised ? fuzzed.outputBeforeRaise : fuzzed.output.size();
    Fuzz::Check(trusted <= plain.output.size() &&
                    std::equal(fuzzed.output.begin(), fuzzed.output.begin() + trusted, plain.output.begin()),
                "the bytes depend on how the input came and the output was taken");
    const bool clean =
        !fuzzed.raised && fuzzed.reports.empty() && fuzzed.allDataFinished && c.failingAllocation == 0;
    if (clean)
        Fuzz::Check(fuzzed.output == plain.output, "a clean run ended with other bytes than a plain one");
    const std::int64_t stripBytes = static_cast<std::int64_t>(c.width) * std::max(c.stripHeight, 0);
    Fuzz::Check(static_cast<std::int64_t>(plain.output.size()) <= stripBytes,
                "more bytes than the strip holds");
}

void RunCase(const CDecoderCase& c, Fuzz::CFuzzInput&) {
    const CHostRun fuzzed = RunFuzzedHost(c);
    const CHostRun plain = RunPlainHost(c);
    CheckReports(fuzzed);
    CheckReports(plain);
    CompareHosts(c, fuzzed, plain);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return Fuzz::RunOneInput(data, size, TakeCase, RunCase);
}
