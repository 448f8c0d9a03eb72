// PNG peer through libspng: the very PNG stream the libpng peer decodes, decoded by libspng in one
// call into the output; the context is made per decode, as libspng's users make one per image.
#include <spng.h>

#include <stdexcept>

#include "peers.h"

namespace Bench {

namespace {

class CSpngPeer final : public IPeerCodec {
public:
    std::string Id() const override { return "spng"; }
    std::string Name() const override { return "PNG, libspng"; }
    std::string Form() const override {
        return std::string("libspng ") + spng_version_string() +
               ", the libpng peer's stream, decoded to 8-bit grey in one call, context made per decode";
    }

    void Encode(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) override {
        m_size = std::size_t(width) * height;
        m_encoded = EncodePngStream(pixels, width, height);
    }

    std::size_t CompressedBytes() const override { return m_encoded.size(); }

    void Decode(std::uint8_t* out) override {
        spng_ctx* context = spng_ctx_new(0);
        if (context == nullptr) throw std::runtime_error("libspng: no context");
        int result = spng_set_png_buffer(context, m_encoded.data(), m_encoded.size());
        std::size_t size = 0;
        if (result == 0) result = spng_decoded_image_size(context, SPNG_FMT_G8, &size);
        if (result == 0 && size != m_size) result = SPNG_EWIDTH;
        if (result == 0) result = spng_decode_image(context, out, m_size, SPNG_FMT_G8, 0);
        spng_ctx_free(context);
        if (result != 0) throw std::runtime_error(std::string("libspng decode: ") + spng_strerror(result));
    }

private:
    std::size_t m_size = 0;
    std::vector<std::uint8_t> m_encoded;
};

} // namespace

std::unique_ptr<IPeerCodec> CreateSpngPeer() {
    return std::make_unique<CSpngPeer>();
}

} // namespace Bench
