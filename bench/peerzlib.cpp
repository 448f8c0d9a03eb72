// zlib peer: the raw pixels deflated at zlib's default level (6) and inflated with uncompress().
#include <zlib.h>

#include <stdexcept>

#include "peers.h"

namespace Bench {

namespace {

// Stores the pixels as one zlib stream. The stream does not state its decoded length, so Encode
// keeps it in m_size for Decode.
class CZlibPeer final : public IPeerCodec {
public:
    std::string Id() const override { return "zlib"; }
    std::string Name() const override { return "zlib inflate"; }
    std::string Form() const override {
        return std::string("zlib ") + zlibVersion() + ", raw pixels, level 6";
    }

    void Encode(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) override {
        m_size = std::size_t(width) * height;
        // size goes in as the buffer's capacity and comes back from compress2 as the bytes used,
        // which is why the vector is resized twice.
        uLongf size = compressBound(uLong(m_size));
        m_encoded.resize(size);
        if (compress2(m_encoded.data(), &size, pixels, uLong(m_size), Z_DEFAULT_COMPRESSION) != Z_OK)
            throw std::runtime_error("zlib encode failed");
        m_encoded.resize(size);
    }

    std::size_t CompressedBytes() const override { return m_encoded.size(); }

    void Decode(std::uint8_t* out) override {
        // Also passed both ways: the capacity of out going in, the number of bytes inflated coming
        // back. A stream that is too long fails with an error, while one that is too short is
        // caught by comparing the size.
        uLongf size = uLongf(m_size);
        if (uncompress(out, &size, m_encoded.data(), uLong(m_encoded.size())) != Z_OK || size != m_size)
            throw std::runtime_error("zlib decode failed");
    }

private:
    std::size_t m_size = 0;
    std::vector<std::uint8_t> m_encoded;
};

} // namespace

std::unique_ptr<IPeerCodec> CreateZlibPeer() {
    return std::make_unique<CZlibPeer>();
}

} // namespace Bench
