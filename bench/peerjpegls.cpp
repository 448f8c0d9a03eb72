// JPEG-LS peer: CharLS, lossless (near 0), one 8-bit component; decoded from memory into the output,
// the decoder's construction and header parse timed with the decode.
#include <charls/charls.h>

#include <stdexcept>

#include "peers.h"

namespace Bench {

namespace {

// Encode has to run before Decode, because it leaves behind both the compressed bytes and m_size,
// the output size that Decode relies on.
class CJpeglsPeer final : public IPeerCodec {
public:
    std::string Id() const override { return "jpeg-ls"; }
    std::string Name() const override { return "JPEG-LS"; }
    std::string Form() const override {
        return std::string("CharLS ") + charls_get_version_string() + ", lossless, 8-bit, 1 component";
    }

    void Encode(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) override {
        m_size = std::size_t(width) * height;
        // The one-call encode takes a container, hence this copy of the raw pixels; it is made
        // outside Decode and so costs the decode time nothing.
        const std::vector<std::uint8_t> source(pixels, pixels + m_size);
        try {
            // No near-lossless value is passed, and the library's default of 0 is what keeps the
            // result lossless.
            m_encoded = charls::jpegls_encoder::encode(
                source, charls::frame_info{std::uint32_t(width), std::uint32_t(height), 8, 1});
        } catch (const charls::jpegls_error& e) {
            throw std::runtime_error(std::string("JPEG-LS encode: ") + e.what());
        }
    }

    std::size_t CompressedBytes() const override { return m_encoded.size(); }

    void Decode(std::uint8_t* out) override {
        try {
            // The constructor already reads the header, so decode() can follow directly.
            charls::jpegls_decoder decoder(m_encoded.data(), m_encoded.size());
            // `out` must have room for m_size bytes, one per pixel of the encoded image.
            decoder.decode(out, m_size);
        } catch (const charls::jpegls_error& e) {
            throw std::runtime_error(std::string("JPEG-LS decode: ") + e.what());
        }
    }

private:
    std::size_t m_size = 0;
    std::vector<std::uint8_t> m_encoded;
};

} // namespace

std::unique_ptr<IPeerCodec> CreateJpeglsPeer() {
    return std::make_unique<CJpeglsPeer>();
}

} // namespace Bench
