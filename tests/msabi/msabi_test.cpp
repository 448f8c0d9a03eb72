// A host program built with the Microsoft C++ ABI, as a host made with the Microsoft toolchain is:
// it loads the module, creates its classes by name, decodes every conformance vector through
// ISimpleCodec, and sees the framework's exceptions pass through the module's frames.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "abitest.h"
#include "bytebuffer.h"
#include "classfactory.h"
#include "quarto/errors.h"
#include "quarto/memory.h"
#include "quarto/registry.h"
#include "referenceimage.h"
#include "reportsink.h"
#include "stripdecoder.h"
#include "vectorfiles.h"
#include "vectorrequest.h"

using AbiTest::Check;
using AbiTest::CheckEqual;

namespace {

// The module beside this program.
std::wstring ModulePath() {
    wchar_t buffer[MAX_PATH];
    // A null module handle asks for the path of the running program itself.
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring path(buffer, length);
    // The separator stays in the prefix: "C:\out\t.exe" gives "C:\out\" before the module's name.
    // With no separator, npos + 1 wraps to 0 and the prefix is empty.
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"Image.Codec.PellixLossless.dll";
}

// The module loaded for one scope, by the system's loader.
class CLoadedModule {
public:
    // A refused load raises nothing here; it leaves a null handle, which IsLoaded tells and the
    // destructor skips.
    CLoadedModule() : m_module(LoadLibraryW(ModulePath().c_str())) {}
    ~CLoadedModule() {
        // Objects made by the module must be released before this runs, because their code goes
        // away with it. The tests therefore declare the module before their pointers: locals are
        // destroyed in reverse order.
        if (m_module != nullptr) FreeLibrary(m_module);
    }
    // A copy would free the same handle a second time.
    CLoadedModule(const CLoadedModule&) = delete;
    CLoadedModule& operator=(const CLoadedModule&) = delete;
    bool IsLoaded() const { return m_module != nullptr; }

private:
    HMODULE m_module;
};

// The default initialisers take the counts at the moment of construction, so a test must create
// this before it loads the module.
struct FrameworkState {
    std::int32_t classes = Qto::GetRegisteredClassCount();
    std::int32_t modules = Qto::GetRegisteredModuleCount();
    std::int32_t resourceModules = Qto::GetResourceModuleCount();
    std::int64_t liveBlocks = Qto::GetLiveBlockCount();
};

// Call this only after the module's scope has closed and the test's own framework objects are
// gone, otherwise they count as differences.
void CheckUnchanged(const FrameworkState& before) {
    CheckEqual(Qto::GetRegisteredClassCount(), before.classes, "registered classes");
    CheckEqual(Qto::GetRegisteredModuleCount(), before.modules, "registered modules");
    CheckEqual(Qto::GetResourceModuleCount(), before.resourceModules, "resource modules");
    CheckEqual(Qto::GetLiveBlockCount(), before.liveBlocks, "live framework blocks");
    Check(!Qto::IsClassRegistered(Qto::CUnicodeString(Image::kParamsClassName)), "params class gone");
    Check(!Qto::IsClassRegistered(Qto::CUnicodeString(Image::kServicesClassName)), "services class gone");
}

// The enumeration is scoped, so its Check does not collide with the Check function brought in
// above.
enum class Raised { Nothing, Memory, InternalError, Check, Other };

// Runs `action` and tells which framework exception it raised; the host ends the exception.
template <class Action> Raised RaisedBy(Action&& action) {
    // Only framework exceptions are caught here. Anything else passes on to the runner, which
    // fails the test.
    try {
        action();
    } catch (Qto::CException* e) {
        // The catch sees just the base pointer, so the kind comes from the object's dynamic type.
        // It has to be settled before Delete, after which the object must not be touched.
        Raised kind = dynamic_cast<Qto::CMemoryException*>(e)          ? Raised::Memory
                      : dynamic_cast<Qto::CInternalErrorException*>(e) ? Raised::InternalError
                      : dynamic_cast<Qto::CCheckException*>(e)         ? Raised::Check
                                                                       : Raised::Other;
        e->Delete();
        return kind;
    }
    return Raised::Nothing;
}

ABI_TEST(ModuleLoadRegistersBothClassesUntilUnloaded) {
    const FrameworkState before;
    // Each round is measured against the same snapshot, so a class left behind by the first unload
    // would show up as a wrong count in the second load.
    for (int round = 0; round < 3; ++round) {
        AbiTest::SetContext("load %d", round + 1);
        CLoadedModule module;
        if (!Check(module.IsLoaded(), "the module loads")) return;
        CheckEqual(Qto::GetRegisteredClassCount(), before.classes + 2, "classes while loaded");
        CheckEqual(Qto::GetRegisteredModuleCount(), before.modules + 1, "modules while loaded");
        CheckEqual(Qto::GetResourceModuleCount(), before.resourceModules + 1,
                   "resource modules while loaded");
        Qto::CPtr<Image::IPellixLosslessParams> params = Host::CreateParams();
        Qto::CPtr<Image::IPellixLosslessServices> services = Host::CreateServices();
        // Leaving here is in order too: the pointers are released first, then the module is
        // unloaded.
        if (!Check(params && services, "both classes are created by name")) return;
        CheckEqual(params->GetReferenceCount(), 1, "the first reference");
        CheckEqual(params->GetWidth(), 0, "a new object's width");
        params->SetAttributes(0, 5);
        CheckEqual(params->GetAttributes(), 5, "attributes through IBinaryAttributes' own slots");
        Check(RaisedBy([&] { services->CreateEncoder(params.Get()); }) == Raised::InternalError,
              "the module holds no encoder: an internal error reaches the host");
    }
    CheckUnchanged(before);
}

ABI_TEST(AnotherFrameworkVersionRefusesTheLoad) {
    const FrameworkState before;
    // One version below and one above 1198, so a check that merely asked for a minimum or a
    // maximum would let one of them load.
    for (std::int32_t version : {1197, 1199}) {
        AbiTest::SetContext("framework version %d", version);
        // The version has to be set before the load, as the module decides while it is being
        // loaded.
        Qto::SetQuartoCoreVersionForTesting(version);
        {
            CLoadedModule module;
            Check(!module.IsLoaded(), "the load is refused");
            Check(!Host::CreateParams(), "nothing is registered");
        }
        CheckUnchanged(before);
        // Zero ends the override. Without this the load below, and those of the tests that follow,
        // would still meet the wrong version.
        Qto::SetQuartoCoreVersionForTesting(0);
        // This is unloaded at the end of the round. Were it still loaded, LoadLibraryW in the next
        // round would just add to its use count and the refusal would not be tested.
        CLoadedModule again;
        Check(again.IsLoaded(), "the module loads once the framework answers 1198");
    }
    CheckUnchanged(before);
}

// A version string of the module file's resource, or empty.
std::wstring VersionString(std::vector<unsigned char>& info, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    // A missing name, or a string stored under another language block, gives an empty result,
    // which then fails the caller's comparison.
    if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || value == nullptr) return {};
    // The value found lies inside `info`, so it is copied out here; the text ends at its
    // terminating zero.
    return std::wstring(static_cast<const wchar_t*>(value));
}

ABI_TEST(ModuleFileCarriesItsVersionResource) {
    const std::wstring path = ModulePath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (!Check(size > 0, "the module has version information")) return;
    std::vector<unsigned char> info(size);
    if (!Check(GetFileVersionInfoW(path.c_str(), 0, size, info.data()) != 0, "it is read")) return;
    // VerQueryValueW points this into `info`, so the vector must stay alive and unchanged while
    // the fields are read.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!Check(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) != 0,
               "fixed version information"))
        return;
    // Each field packs two 16-bit numbers, the first in the high half: 4 and 7 make 4 * 65536 + 7
    // = 262151. The low field below holds 0 and 42, which is plain 42.
    CheckEqual(fixed->dwFileVersionMS, (4u << 16) | 7u, "file version 4.7");
    CheckEqual(fixed->dwFileVersionLS, 42u, "file version .0.42");
    CheckEqual(fixed->dwProductVersionMS, (4u << 16) | 7u, "product version 4.7");
    CheckEqual(fixed->dwProductVersionLS, 42u, "product version .0.42");
    Check(VersionString(info, L"FileDescription") == L"PellixLossless Compression Codec", "description");
    Check(VersionString(info, L"InternalName") == L"Image.Codec.PellixLossless", "internal name");
}

// Random sizes from one byte up to all of it, as the GNU build's conformance test draws them.
std::int32_t RandomSize(std::mt19937& random, std::size_t total, std::size_t smallest) {
    // Even for empty data the answer is 1, so a size of zero is not handed out.
    if (total <= 1) return 1;
    const std::size_t low = smallest < total ? smallest : total;
    // A quarter of the draws take the smallest size and a quarter the whole, the two edges. The
    // rest fall between them, both included: with low 4 and total 1000, 4 + random % 997 gives 4
    // to 1000.
    switch (random() % 4) {
    case 0:
        return static_cast<std::int32_t>(low);
    case 1:
        return static_cast<std::int32_t>(total);
    default:
        return static_cast<std::int32_t>(low + random() % (total - low + 1));
    }
}

Qto::CPtr<Host::CReferenceImage> MaskOf(const AbiTest::VectorCase& entry) {
    return Host::CReferenceImage::FromPackedRows(entry.width, entry.height, entry.maskRows.data(),
                                                 entry.maskBytesPerRow);
}

ABI_TEST(EveryConformanceVectorDecodesByteExactly) {
    const std::string folder = AbiTest::VectorFolder();
    const std::vector<std::string> names = AbiTest::ListedCases(folder);
    // With an empty list the loop below would run no check at all and the test would pass.
    if (!Check(!names.empty(), "conformance vectors are found")) return;
    CLoadedModule module;
    Qto::CPtr<Image::IPellixLosslessServices> services = Host::CreateServices();
    if (!Check(module.IsLoaded() && services, "the module and its services")) return;

    // The fixed seed makes every run draw the same sizes for the same set of vectors, so a failure
    // can be repeated. A case added or skipped shifts the draws of those after it.
    std::mt19937 random(20261224);
    int decoded = 0, missing = 0;
    for (const std::string& name : names) {
        AbiTest::VectorCase entry;
        std::string problem;
        if (!AbiTest::ReadCase(folder, name, entry, problem)) {
            ++missing; // the project's copy holds only the small cases
            continue;
        }
        for (const AbiTest::VectorStrip& strip : entry.strips) {
            // Each strip gets its own reference image, so the count checked after the decode tells
            // about this strip alone.
            Qto::CPtr<Host::CReferenceImage> reference = MaskOf(entry);
            Host::StripRequest request = AbiTest::StripRequestFor(entry, strip, reference.Get());
            // One byte per pixel. The factors are widened before the multiplication, so a large
            // strip does not overflow 32 bits.
            const std::size_t rowsBytes = std::size_t(entry.width) * std::size_t(strip.height);
            // The lower bounds limit the number of calls: 10000 bytes of data give chunks of at
            // least 10000 / 256 + 1 = 40 bytes, so at most 250 of them. Rows are split into at
            // most 4096 buffers in the same way.
            request.chunkSize = RandomSize(random, strip.data.size(), strip.data.size() / 256 + 1);
            request.bufferSize = RandomSize(random, rowsBytes, rowsBytes / 4096 + 1);
            AbiTest::SetContext("%s, strip at row %d, chunks of %d, buffers of %d", name.c_str(),
                                static_cast<int>(strip.start), static_cast<int>(request.chunkSize),
                                static_cast<int>(request.bufferSize));
            const Host::StripOutcome outcome = Host::DecodeStrip(*services, request);
            // A strip that fails is left out of the comparison, and the case goes on with its next
            // strip.
            if (!Check(outcome.IsComplete(), outcome.Problem().c_str())) continue;
            // The expected image covers all strips, so the comparison starts at the strip's first
            // row: row 16 of an image 100 wide is byte 1600.
            Check(std::equal(outcome.rows.begin(), outcome.rows.end(),
                             entry.expected.begin() + std::ptrdiff_t(strip.start) * entry.width),
                  "the strip's rows equal the expected image");
            CheckEqual(reference->GetReferenceCount(), 1, "the module released the reference image");
        }
        ++decoded;
    }
    AbiTest::Note("%d cases decoded, %d listed cases not available here", decoded, missing);
}

// One small strip of a conformance vector, set up for a decoder of the loaded module.
struct CSmallStrip {
    // Load must succeed before MakeDecoder or StripBytes is used, since both read the first strip
    // of this entry.
    AbiTest::VectorCase entry;
    Qto::CPtr<Host::CReferenceImage> reference;
    Qto::CPtr<Image::IPellixLosslessParams> params;
    Qto::CPtr<Host::CReportSink> sink;

    bool Load(const char* name) {
        std::string problem;
        return AbiTest::ReadCase(AbiTest::VectorFolder(), name, entry, problem);
    }
    // A decoder of the first strip; `reference` may replace the vector's own mask.
    Qto::CPtr<Image::ISimpleCodec> MakeDecoder(Image::IPellixLosslessServices& services) {
        // The mask is made once and kept for later decoders. A test that wants another image sets
        // it before the first call.
        if (!reference) reference = MaskOf(entry);
        // Parameters and sink are replaced on each call, so `params` and `sink` belong to the
        // latest decoder. They stay here so that a test can read the sink's texts after decoding.
        params = Host::CreateParams();
        params->SetWidth(entry.width);
        params->SetAttributes(1, entry.withoutReference ? 1 : 0);
        params->SetStripStart(entry.strips[0].start);
        params->SetStripHeight(entry.strips[0].height);
        params->SetReferenceImage(reference.Get());
        Qto::CByteArray tables;
        // Room comes first, then the bytes, and the count last: the copy writes straight into the
        // buffer, so the array does not learn its length by itself.
        tables.Reserve(static_cast<std::int32_t>(entry.strips[0].codeTables.size()));
        std::copy(entry.strips[0].codeTables.begin(), entry.strips[0].codeTables.end(), tables.buffer);
        tables.count = static_cast<std::int32_t>(entry.strips[0].codeTables.size());
        params->SetCodeTables(tables);
        sink = Host::CReportSink::Create();
        return services.CreateDecoder(params.Get(), sink.Get());
    }
    std::int32_t StripBytes() const { return entry.width * entry.strips[0].height; }
};

// The framework's memory exception, raised by Quarto.dll at every allocation in turn, passes through
// the module's frames to the host; a PullOutput that raises has released the host's buffer.
ABI_TEST(MemoryExceptionsReachTheHostWithTheBufferReleased) {
    CLoadedModule module;
    Qto::CPtr<Image::IPellixLosslessServices> services = Host::CreateServices();
    CSmallStrip strip;
    if (!Check(module.IsLoaded() && services && strip.Load("syn-noise-m0"), "module and vector")) return;
    // The count is taken after the services and the vector are there, so what they hold is in both
    // this figure and the one compared at the end.
    const std::int64_t liveAtStart = Qto::GetLiveBlockCount();
    int memoryExceptions = 0;
    // Every round starts the decode again with a later allocation failing, and the first round
    // that raises nothing ends the loop. The bound stops the test if that does not happen.
    for (std::int64_t failing = 1; failing < 400; ++failing) {
        AbiTest::SetContext("allocation %lld fails", static_cast<long long>(failing));
        // The buffer is made before the failure is armed, so its own allocations are not the ones
        // that fail and it exists in every round.
        Qto::CPtr<Host::CByteBuffer> buffer = Host::CByteBuffer::Create(strip.StripBytes());
        Qto::CPtr<Image::ISimpleCodec> decoder;
        Qto::FailNthAllocation(failing);
        Raised raised = RaisedBy([&] {
            // If this raises, `decoder` is still empty and the remaining steps are skipped.
            decoder = strip.MakeDecoder(*services);
            decoder->PushInput(Host::CByteBuffer::Create(strip.entry.strips[0].data).Get());
            decoder->FinishInput();
            decoder->PullOutput(buffer.Get());
        });
        // Disarmed before anything else, so that a failure not yet used up cannot strike in the
        // checks or the clean-up.
        Qto::FailNthAllocation(0);
        CheckEqual(buffer->GetReferenceCount(), 1, "the host holds the only reference to its buffer");
        // What the round made is dropped here, so the next round has to build its decoder,
        // parameters and sink anew.
        decoder.Clear();
        strip.params.Clear();
        strip.sink.Clear();
        if (raised == Raised::Nothing) break; // every allocation of the decode has failed once
        Check(raised == Raised::Memory, "the memory exception, caught by the host");
        ++memoryExceptions;
    }
    // Guards against a loop that ends almost at once, which would prove little about the decode.
    Check(memoryExceptions > 10, "failures reached the construction and the bands");
    AbiTest::Note("%d allocations failed in turn, each one reached the host", memoryExceptions);
    // The mask was made after the starting count and would otherwise be taken for a leak.
    strip.reference.Clear();
    CheckEqual(Qto::GetLiveBlockCount(), liveAtStart, "nothing leaked");
}

// An internal error raised by Quarto.dll inside PullOutput (a run list that leaves its row) reaches
// the host, and the buffer is released; a misuse of the protocol is an internal error as well.
ABI_TEST(InternalErrorsReachTheHostWithTheBufferReleased) {
    CLoadedModule module;
    Qto::CPtr<Image::IPellixLosslessServices> services = Host::CreateServices();
    CSmallStrip strip;
    if (!Check(module.IsLoaded() && services && strip.Load("syn-noise-m0"), "module and vector")) return;
    const std::int32_t width = strip.entry.width, height = strip.entry.height;
    std::vector<std::vector<std::int32_t>> lists(static_cast<std::size_t>(height));
    // Every row gets a run that is too long: in a row 64 pixels wide it is made with 69. Whichever
    // row is read first, the error is met.
    for (auto& list : lists) list.push_back(Host::MakeRun(0, width + 5));
    // Set before MakeDecoder, which would otherwise fill in the vector's own mask.
    strip.reference = Host::CReferenceImage::FromRunLists(width, height, lists);
    Qto::CPtr<Image::ISimpleCodec> decoder = strip.MakeDecoder(*services);
    // These two calls stand outside RaisedBy because the bad runs are expected to matter only when
    // output is pulled. An exception here leaves the test and fails it.
    decoder->PushInput(Host::CByteBuffer::Create(strip.entry.strips[0].data).Get());
    decoder->FinishInput();
    Qto::CPtr<Host::CByteBuffer> buffer = Host::CByteBuffer::Create(strip.StripBytes());
    Check(RaisedBy([&] { decoder->PullOutput(buffer.Get()); }) == Raised::InternalError,
          "a run beyond the row: an internal error, caught by the host");
    CheckEqual(buffer->GetReferenceCount(), 1, "the buffer is released");
    // The input was already finished before the pull, so this is the second call.
    Check(RaisedBy([&] { decoder->FinishInput(); }) == Raised::InternalError,
          "finishing the input twice: an internal error");
}

// Data that ends inside a codeword, with the input finished, is corrupt: the row decoder raises the
// check failure through Quarto.dll, the module catches it and reports the error message's text, and
// the call then ends with the internal error of its empty write, which reaches the host. (Data that
// ends between two codewords is not corrupt: the strip just ends early.)
ABI_TEST(CheckFailuresBecomeReports) {
    CLoadedModule module;
    Qto::CPtr<Image::IPellixLosslessServices> services = Host::CreateServices();
    CSmallStrip strip;
    if (!Check(module.IsLoaded() && services && strip.Load("syn-noise-m1"), "module and vector")) return;
    const std::vector<std::uint8_t>& data = strip.entry.strips[0].data;
    int checkFailures = 0;
    // The cut starts near the middle and moves towards the first quarter in steps of two,
    // remaining even: 1003 bytes give 500, 498 and so on down to 252. Three reported failures are
    // enough to stop.
    for (std::size_t cut = data.size() / 4 * 2; cut > data.size() / 4 && checkFailures < 3; cut -= 2) {
        AbiTest::SetContext("data cut after %d bytes", static_cast<int>(cut));
        // A new decoder brings a new sink, so the texts read below come from this cut alone.
        Qto::CPtr<Image::ISimpleCodec> decoder = strip.MakeDecoder(*services);
        decoder->PushInput(
            Host::CByteBuffer::Create({data.begin(), data.begin() + std::ptrdiff_t(cut)}).Get());
        decoder->FinishInput();
        Qto::CPtr<Host::CByteBuffer> buffer = Host::CByteBuffer::Create(strip.StripBytes());
        const Raised raised = RaisedBy([&] { decoder->PullOutput(buffer.Get()); });
        CheckEqual(buffer->GetReferenceCount(), 1, "the buffer is released");
        // The sink tells the two outcomes apart: without a report the cut fell between codewords,
        // nothing may have been raised, and the cut does not count as a failure.
        if (strip.sink->Texts().empty()) {
            Check(raised == Raised::Nothing, "a strip that just ends early raises nothing");
            continue;
        }
        ++checkFailures;
        Check(raised == Raised::InternalError, "after the report, the internal error reaches the host");
        // The size is tested first, so the index is valid. The expected text is looked up by its
        // key instead of being written out, so a change of wording does not break the test.
        Check(strip.sink->Texts().size() == 1 &&
                  strip.sink->Texts()[0] ==
                      Qto::CMessage(L"ERR_IMAGE_PELIXLOSSLESSCODEC_ERROR").UnicodeStr().GetText(),
              "one report, the check failure's text");
    }
    // Without this the test could pass on cuts that all just ended early, with the report never
    // tried.
    Check(checkFailures > 0, "some cut ends inside a codeword");
}

} // namespace

int main(int argc, char** argv) {
    // The number of failed tests becomes the exit status, so zero means that at least one test ran
    // and none failed. The first argument, if given, picks tests by part of their name.
    return AbiTest::RunAll(argc, argv);
}
