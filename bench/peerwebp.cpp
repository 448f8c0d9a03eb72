// WebP peer: lossless WebP has no greyscale form, so the image is stored as RGB with R = G = B
// (libwebp's simple lossless encoder); it is decoded to RGB in a buffer made beforehand and the
// green channel copied out, the copy timed with the decode.
#include <webp/decode.h>
#include <webp/encode.h>

#include <stdexcept>

#include "peers.h"

namespace Bench {

namespace {

std::string VersionText(int version) {
    return std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xFF) + "." +
           std::to_string(version & 0xFF);
}

class CWebpPeer final : public IPeerCodec {
public:
    std::string Id() const override { return "webp"; }
    std::string Name() const override { return "WebP lossless"; }
    std::string Form() const override {
        return "libwebp " + VersionText(WebPGetDecoderVersion()) + ", grey as RGB, decoded to RGB, G taken";
    }

    void Encode(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) override {
        m_width = width;
        m_height = height;
        const std::size_t count = std::size_t(width) * height;
        m_rgb = GreyAsRgb(pixels, count);
        std::uint8_t* output = nullptr;
        const std::size_t size = WebPEncodeLosslessRGB(m_rgb.data(), width, height, 3 * width, &output);
        if (size == 0) throw std::runtime_error("WebP encode failed");
        m_encoded.assign(output, output + size);
        WebPFree(output);
    }

    std::size_t CompressedBytes() const override { return m_encoded.size(); }

    void Decode(std::uint8_t* out) override {
        if (WebPDecodeRGBInto(m_encoded.data(), m_encoded.size(), m_rgb.data(), m_rgb.size(), 3 * m_width) ==
            nullptr)
            throw std::runtime_error("WebP decode failed");
        TakeGreen(m_rgb.data(), std::size_t(m_width) * m_height, out);
    }

private:
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::vector<std::uint8_t> m_rgb;
    std::vector<std::uint8_t> m_encoded;
};

} // namespace

std::unique_ptr<IPeerCodec> CreateWebpPeer() {
    return std::make_unique<CWebpPeer>();
}

} // namespace Bench
