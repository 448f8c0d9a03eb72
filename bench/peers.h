// The codecs the decoder is compared with. Each stores the same quantised greyscale image (the bytes
// the decoder gives back) in its own lossless form, encoded once outside any timing, and decodes it
// from memory into width × height grey bytes on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Bench {

class IPeerCodec {
public:
    virtual ~IPeerCodec() = default;
    virtual std::string Name() const = 0;
    // How the image is stored and decoded, with the library's version.
    virtual std::string Form() const = 0;
    // Throws std::runtime_error when the library fails.
    virtual void Encode(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) = 0;
    virtual std::size_t CompressedBytes() const = 0;
    // Decodes the encoded image into `out` (width × height bytes). Throws std::runtime_error.
    virtual void Decode(std::uint8_t* out) = 0;
};

// The peers this build has, in a fixed order: PNG, WebP, JPEG-LS, zlib, zstd.
std::vector<std::unique_ptr<IPeerCodec>> CreatePeers();
// The peers this build was made without, each as "name (Debian package)".
std::vector<std::string> MissingPeers();

// One per library; present only when the library was found (peers.cpp calls those that are).
std::unique_ptr<IPeerCodec> CreatePngPeer();
std::unique_ptr<IPeerCodec> CreateWebpPeer();
std::unique_ptr<IPeerCodec> CreateJpeglsPeer();
std::unique_ptr<IPeerCodec> CreateZlibPeer();
std::unique_ptr<IPeerCodec> CreateZstdPeer();

} // namespace Bench
