// Decoding a benchmark image through the loaded module as a host does: parameters and services
// created by name, a decoder per decode, the whole compressed strip pushed as one chunk and the rows
// pulled into one buffer that holds the image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "allocationmeter.h"
#include "benchencoding.h"
#include "benchimage.h"
#include "pellixlossless/ipellixlosslessservices.h"
#include "quarto/object.h"

namespace Host {
class CByteBuffer;
class CReferenceImage;
class CReportSink;
} // namespace Host

namespace Bench {

class COutputWindow;

// Loads the module once per process: from `path`, or beside the program when it is empty. Throws
// std::runtime_error when it cannot be loaded.
void LoadModuleOnce(const std::filesystem::path& path = {});

class CModuleDecodeJob {
public:
    // Everything but the decoder is made here, once. Throws std::runtime_error when the module is not
    // loaded or refuses the code tables.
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
