// The module decode job.
#include "moduledecode.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "bytebuffer.h"
#include "frameworkguard.h"
#include "memorystream.h"
#include "moduleloader.h"
#include "quarto/errors.h"
#include "quarto/memory.h"
#include "quarto/pointerarray.h"
#include "quarto/registry.h"
#include "referenceimage.h"
#include "reportsink.h"
#include "stripdecoder.h"

namespace Bench {

// An output buffer over a stretch of the job's image memory, so pulled rows land in place.
class COutputWindow final : public Qto::IByteBuffer {
public:
    // Points the window at the next free stretch. The length goes back to 0, so that a pull that
    // sets no length counts as no bytes.
    void Place(std::uint8_t* memory, std::int32_t capacity) noexcept {
        m_memory = memory;
        m_capacity = capacity;
        m_length = 0;
    }
    std::int32_t GetCapacity() const override { return m_capacity; }
    std::int32_t GetLength() const override { return m_length; }
    // The decoder tells through this how much it wrote; Drive reads it back with GetLength after
    // each pull.
    void SetLength(std::int32_t length) override { m_length = length; }
    std::uint8_t* GetBuffer() override { return m_memory; }

private:
    // Not owned: it points into the job's m_output.
    std::uint8_t* m_memory = nullptr;
    std::int32_t m_capacity = 0;
    std::int32_t m_length = 0;
};

namespace {

// The std::runtime_error passes through GuardFramework unchanged, since that catches only
// framework exceptions, so the prefix is added once.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("module decode: " + what);
}

// The registration of the services class stands for that of the whole module.
bool ModuleRegistered() {
    return Qto::IsClassRegistered(Qto::CUnicodeString(Image::kServicesClassName));
}

} // namespace

CModuleSession::CModuleSession(const std::filesystem::path& path) {
    if (ModuleRegistered()) return;
    m_loader = std::make_unique<Host::CModuleLoader>();
    // If loading fails, the exception leaves the constructor and m_loader is destroyed with it, so
    // no half-made session remains.
    if (!m_loader->Load(path.empty() ? Host::CModuleLoader::DefaultModulePath() : path))
        Fail(m_loader->GetError());
}

// Defined here because destroying the unique_ptr needs the complete CModuleLoader, which the
// header only declares.
CModuleSession::~CModuleSession() = default;

// The band count is rounded up: a height of 2 * kBandRows + 1 gives 3 bands. m_output gets its
// full size here, and decodes write into it without resizing it.
CModuleDecodeJob::CModuleDecodeJob(const BenchImage& image, const EncodedImage& encoded)
    : m_bands((image.height + Pellix::kBandRows - 1) / Pellix::kBandRows),
      m_output(static_cast<std::size_t>(image.PixelCount())) {
    GuardFramework("module decode: set-up", [&] {
        m_services = Host::CModuleLoader::CreateServices();
        m_params = Host::CModuleLoader::CreateParams();
        if (!m_services || !m_params) Fail("the module's classes are not registered");
        m_reference = Host::CReferenceImage::FromPixels(image.width, image.height, image.mask);
        m_params->SetWidth(image.width);
        // Mode 1 passes the without-reference attribute, any other mode passes 0; the reference
        // image is set below in both cases.
        m_params->SetAttributes(0xFFFFFFFFu, encoded.mode == 1 ? Image::kAttributeWithoutReference : 0u);
        // The image is decoded as a single strip that starts at row 0 and covers the full height.
        m_params->SetStripStart(0);
        m_params->SetStripHeight(image.height);
        m_params->SetReferenceImage(m_reference.Get());
        Qto::CByteArray codeTables;
        auto stream = Host::CMemoryStream::Create(encoded.strip.codeTables);
        // The encoded block is parsed once into the form the parameters take, so this work stays
        // outside the decodes.
        if (!m_services->ReadCodeTables(stream.Get(), codeTables))
            Fail("the code-table block cannot be read");
        m_params->SetCodeTables(codeTables);
        m_sink = Host::CReportSink::Create();
        m_chunk = Host::CByteBuffer::Create(encoded.strip.data);
        m_window = Qto::CPtr<COutputWindow>(new COutputWindow());
        return 0;
    });
}

CModuleDecodeJob::~CModuleDecodeJob() = default;

// The module reports problems to the sink as well as by exceptions, so the sink has to be looked
// at even when the call returns normally.
Qto::CPtr<Image::ISimpleCodec> CModuleDecodeJob::CreateDecoder() {
    Qto::CPtr<Image::ISimpleCodec> decoder = m_services->CreateDecoder(m_params.Get(), m_sink.Get());
    if (!m_sink->Texts().empty()) Fail("the decoder reported: " + Host::Narrow(m_sink->Texts().front()));
    return decoder;
}

void CModuleDecodeJob::Drive(Image::ISimpleCodec& decoder) {
    // All input is handed over and closed before the first pull, so the loop below never has to
    // supply more.
    decoder.PushInput(m_chunk.Get());
    decoder.FinishInput();
    const std::int64_t total = static_cast<std::int64_t>(m_output.size());
    std::int64_t produced = 0;
    while (produced < total) {
        // Each pull gets the rest of the image: after 1,600 of 4,000 bytes the window starts at
        // byte 1,600 with a capacity of 2,400.
        m_window->Place(m_output.data() + produced, static_cast<std::int32_t>(total - produced));
        const std::int32_t result = decoder.PullOutput(m_window.Get());
        produced += m_window->GetLength();
        NotePeak();
        // Any result but kMoreOutput ends the loop; whether the image is whole is decided by the
        // byte count below.
        if (result != Image::ISimpleCodec::kMoreOutput) break;
    }
    // Checked before the count, so that a decoder that stopped early fails with its own report and
    // not just with a short count.
    if (!m_sink->Texts().empty()) Fail("the decoder reported: " + Host::Narrow(m_sink->Texts().front()));
    if (produced != total)
        Fail("the decoder gave " + std::to_string(produced) + " of " + std::to_string(total) + " bytes");
}

void CModuleDecodeJob::Decode() {
    GuardFramework("module decode", [&] {
        Qto::CPtr<Image::ISimpleCodec> decoder = CreateDecoder();
        Drive(*decoder);
        return 0;
    });
}

DecodeFootprint CModuleDecodeJob::DecodeMeasured() {
    return GuardFramework("module decode", [&] {
        DecodeFootprint footprint;
        footprint.bands = m_bands;
        StartPeakMeasurement();
        // The counts are used only as differences: 100 here, 130 after construction and 190 after
        // Drive give 30 allocations for construction and 60 for decoding.
        const std::int64_t atStart = Qto::GetAllocationCount();
        {
            // The inner scope releases the decoder before the peak measurement stops, so its
            // release falls within the measured stretch.
            Qto::CPtr<Image::ISimpleCodec> decoder = CreateDecoder();
            NotePeak();
            const std::int64_t afterConstruction = Qto::GetAllocationCount();
            Drive(*decoder);
            footprint.constructionAllocations = afterConstruction - atStart;
            footprint.decodingAllocations = Qto::GetAllocationCount() - afterConstruction;
        }
        StopPeakMeasurement();
        footprint.peakBlocks = PeakBlocksSinceStart();
        footprint.peakBytes = PeakBytesSinceStart();
        return footprint;
    });
}

} // namespace Bench
