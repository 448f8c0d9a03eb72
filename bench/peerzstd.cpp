// zstd peer: the raw pixels at level 3, decoded with one decompression context made beforehand and
// reused, as a program decoding many images would.
#include <zstd.h>

#include <stdexcept>

#include "peers.h"

namespace Bench {

namespace {

// Keeps one zstd frame and the context that decodes it. Encode uses the one-call compressor and
// leaves the context alone; Decode needs the m_size and m_encoded it set.
class CZstdPeer final : public IPeerCodec {
public:
    CZstdPeer() : m_context(ZSTD_createDCtx()) {
        if (m_context == nullptr) throw std::runtime_error("zstd: no context");
    }
    ~CZstdPeer() override { ZSTD_freeDCtx(m_context); }
    // The context has a single owner, so copying is ruled out to keep it from being freed twice.
    CZstdPeer(const CZstdPeer&) = delete;
    CZstdPeer& operator=(const CZstdPeer&) = delete;

    std::string Id() const override { return "zstd"; }
    std::string Name() const override { return "zstd"; }
    std::string Form() const override {
        return std::string("zstd ") + ZSTD_versionString() + ", raw pixels, level 3, context reused";
    }

    void Encode(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) override {
        m_size = std::size_t(width) * height;
        // The worst-case size, so compression cannot run out of room; the vector is trimmed to the
        // real size afterwards.
        m_encoded.resize(ZSTD_compressBound(m_size));
        const std::size_t size = ZSTD_compress(m_encoded.data(), m_encoded.size(), pixels, m_size, 3);
        // zstd returns errors in the same std::size_t as the size, so the value must be tested
        // before it is used as a length.
        if (ZSTD_isError(size))
            throw std::runtime_error(std::string("zstd encode: ") + ZSTD_getErrorName(size));
        m_encoded.resize(size);
    }

    std::size_t CompressedBytes() const override { return m_encoded.size(); }

    void Decode(std::uint8_t* out) override {
        const std::size_t size =
            ZSTD_decompressDCtx(m_context, out, m_size, m_encoded.data(), m_encoded.size());
        // m_size is passed as the capacity, so a larger image gives an error and a smaller one
        // fails the comparison.
        if (ZSTD_isError(size) || size != m_size) throw std::runtime_error("zstd decode failed");
    }

private:
    ZSTD_DCtx* m_context;
    std::size_t m_size = 0;
    std::vector<std::uint8_t> m_encoded;
};

} // namespace

std::unique_ptr<IPeerCodec> CreateZstdPeer() {
    return std::make_unique<CZstdPeer>();
}

} // namespace Bench
