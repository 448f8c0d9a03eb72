// libdeflate peer: the raw pixels in the zlib format (the zlib peer's container and Adler-32 check) at
// one of libdeflate's levels, decoded in one call by a decompressor made beforehand and reused.
#include <libdeflate.h>

#include <stdexcept>

#include "peers.h"

namespace Bench {

namespace {

// Holds one zlib-format stream in memory: Encode fills m_encoded and m_size, and Decode needs
// both, so Encode has to run first. The decompressor lives as long as the object, while a
// compressor exists only inside Encode.
class CLibdeflatePeer final : public IPeerCodec {
public:
    explicit CLibdeflatePeer(int level) : m_level(level), m_decompressor(libdeflate_alloc_decompressor()) {
        // A throw here skips the destructor, which is fine because there is no decompressor to
        // free yet.
        if (m_decompressor == nullptr) throw std::runtime_error("libdeflate: no decompressor");
    }
    ~CLibdeflatePeer() override { libdeflate_free_decompressor(m_decompressor); }
    // The raw decompressor pointer has one owner; a copy would free it a second time.
    CLibdeflatePeer(const CLibdeflatePeer&) = delete;
    CLibdeflatePeer& operator=(const CLibdeflatePeer&) = delete;

    std::string Id() const override { return "libdeflate-" + std::to_string(m_level); }
    std::string Name() const override { return "libdeflate, level " + std::to_string(m_level); }
    std::string Form() const override {
        return std::string("libdeflate ") + LIBDEFLATE_VERSION_STRING + ", raw pixels, zlib format, level " +
               std::to_string(m_level) + ", decompressor reused";
    }

    void Encode(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) override {
        // Widening before the product matters: 50000 × 50000 is 2,500,000,000, beyond a 32-bit
        // int.
        m_size = std::size_t(width) * height;
        libdeflate_compressor* compressor = libdeflate_alloc_compressor(m_level);
        if (compressor == nullptr) throw std::runtime_error("libdeflate: no compressor");
        m_encoded.resize(libdeflate_zlib_compress_bound(compressor, m_size));
        const std::size_t size =
            libdeflate_zlib_compress(compressor, pixels, m_size, m_encoded.data(), m_encoded.size());
        // Freed before the result is checked, so a failed compression does not leak the
        // compressor.
        libdeflate_free_compressor(compressor);
        if (size == 0) throw std::runtime_error("libdeflate encode failed");
        m_encoded.resize(size);
    }

    std::size_t CompressedBytes() const override { return m_encoded.size(); }

    void Decode(std::uint8_t* out) override {
        std::size_t size = 0;
        // Given a pointer for the actual size, libdeflate reports success even when the output
        // comes out short, so the size is compared as well.
        if (libdeflate_zlib_decompress(m_decompressor, m_encoded.data(), m_encoded.size(), out, m_size,
                                       &size) != LIBDEFLATE_SUCCESS ||
            size != m_size)
            throw std::runtime_error("libdeflate decode failed");
    }

private:
    int m_level;
    libdeflate_decompressor* m_decompressor;
    std::size_t m_size = 0;
    std::vector<std::uint8_t> m_encoded;
};

} // namespace

std::unique_ptr<IPeerCodec> CreateLibdeflatePeer(int level) {
    return std::make_unique<CLibdeflatePeer>(level);
}

} // namespace Bench
