// lz4 peer: the raw pixels as one LZ4 block at the default (fast) setting, decoded with the bounds
// checked decoder, LZ4_decompress_safe.
#include <lz4.h>

#include <stdexcept>

#include "peers.h"

namespace Bench {

namespace {

// Keeps the image as a bare LZ4 block. Such a block does not record its decoded size, so Decode
// depends on the m_size that Encode stored.
class CLz4Peer final : public IPeerCodec {
public:
    std::string Id() const override { return "lz4"; }
    std::string Name() const override { return "lz4"; }
    std::string Form() const override {
        return std::string("lz4 ") + LZ4_versionString() + ", raw pixels, one block, default acceleration";
    }

    void Encode(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) override {
        const std::size_t size = std::size_t(width) * height;
        // Checked while the size is still a std::size_t, since the cast to int below could
        // otherwise change the value.
        if (size > std::size_t(LZ4_MAX_INPUT_SIZE))
            throw std::runtime_error("lz4: image too large for a block");
        m_size = int(size);
        // With a destination of LZ4_compressBound bytes the compressor has room even for pixels
        // that do not shrink.
        m_encoded.resize(std::size_t(LZ4_compressBound(m_size)));
        const int stored =
            LZ4_compress_default(reinterpret_cast<const char*>(pixels),
                                 reinterpret_cast<char*>(m_encoded.data()), m_size, int(m_encoded.size()));
        if (stored <= 0) throw std::runtime_error("lz4 encode failed");
        // The trim is needed for decoding too: LZ4_decompress_safe must be told the exact length
        // of the block.
        m_encoded.resize(std::size_t(stored));
    }

    std::size_t CompressedBytes() const override { return m_encoded.size(); }

    void Decode(std::uint8_t* out) override {
        // The result is the number of bytes written, or negative on malformed input, so one
        // comparison with m_size catches both an error and a short image.
        if (LZ4_decompress_safe(reinterpret_cast<const char*>(m_encoded.data()), reinterpret_cast<char*>(out),
                                int(m_encoded.size()), m_size) != m_size)
            throw std::runtime_error("lz4 decode failed");
    }

private:
    int m_size = 0;
    std::vector<std::uint8_t> m_encoded;
};

} // namespace

std::unique_ptr<IPeerCodec> CreateLz4Peer() {
    return std::make_unique<CLz4Peer>();
}

} // namespace Bench
