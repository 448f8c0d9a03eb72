// Decoding a benchmark image through the loaded module as a host does: parameters and services
// created by name, a decoder per decode, the whole compressed strip pushed as one chunk and the rows
// pulled into one buffer that holds the image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "allocationmeter.h"
#include "benchencoding.h"
#include "benchimage.h"
#include "pellixlossless/ipellixlosslessservices.h"
#include "quarto/object.h"

namespace Host {
class CByteBuffer;
class CModuleLoader;
class CReferenceImage;
class CReportSink;
} // namespace Host

namespace Bench {

class COutputWindow;

// Keeps the module loaded for a run: loads it from `path` (beside the program when empty) unless its
// classes are registered already (a host program that loaded it itself), and unloads it at the end
// if it loaded it. Every object of the module must be gone by then. Throws std::runtime_error when
// the module cannot be loaded.
class CModuleSession {
public:
    explicit CModuleSession(const std::filesystem::path& path = {});
    ~CModuleSession();
    CModuleSession(const CModuleSession&) = delete;
    CModuleSession& operator=(const CModuleSession&) = delete;

private:
    std::unique_ptr<Host::CModuleLoader> m_loader; // null when the module was there before
};

class CModuleDecodeJob {
public:
    // Everything but the decoder is made here, once, within a CModuleSession. Throws
    // std::runtime_error when the module's classes are not there or it refuses the code tables.
    CModuleDecodeJob(const BenchImage& image, const EncodedImage& encoded);
    ~CModuleDecodeJob();
    CModuleDecodeJob(const CModuleDecodeJob&) = delete;
    CModuleDecodeJob& operator=(const CModuleDecodeJob&) = delete;

    // One decode from the creation of the decoder to its release. Throws std::runtime_error when the
    // module reports a problem or does not deliver the whole image.
    void Decode();
    // The same decode, measuring its framework memory and allocations.
    DecodeFootprint DecodeMeasured();

    const std::vector<std::uint8_t>& Output() const noexcept { return m_output; }

private:
    Qto::CPtr<Image::ISimpleCodec> CreateDecoder();
    void Drive(Image::ISimpleCodec& decoder);

    std::int32_t m_bands;
    Qto::CPtr<Image::IPellixLosslessServices> m_services;
    Qto::CPtr<Image::IPellixLosslessParams> m_params;
    Qto::CPtr<Host::CReferenceImage> m_reference;
    Qto::CPtr<Host::CReportSink> m_sink;
    Qto::CPtr<Host::CByteBuffer> m_chunk;
    Qto::CPtr<COutputWindow> m_window;
    std::vector<std::uint8_t> m_output;
};

} // namespace Bench
