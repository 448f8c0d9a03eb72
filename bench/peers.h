// The codecs the decoder is compared with. Each stores the same quantised greyscale image (the bytes
// the decoder gives back) in its own lossless form, encoded once outside any timing, and decodes it
// from memory into width × height grey bytes on the calling thread. The output buffer is the caller's,
// made once per peer; whatever a library allocates inside its own decode is part of the decode.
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
    // Short and stable, for JSON and benchmark names: "png", "jxl-e7".
    virtual std::string Id() const = 0;
    virtual std::string Name() const = 0;
    // How the image is stored and decoded, with the library's version.
    virtual std::string Form() const = 0;
    // Throws std::runtime_error when the library fails.
    virtual void Encode(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) = 0;
    virtual std::size_t CompressedBytes() const = 0;
    // Decodes the encoded image into `out` (width × height bytes). Throws std::runtime_error.
    virtual void Decode(std::uint8_t* out) = 0;
};

using PeerList = std::vector<std::unique_ptr<IPeerCodec>>;

// The peers this build has, in a fixed order: the image codecs (PNG through libpng and libspng, WebP,
// QOI, JPEG-LS, JPEG XL), then the general compressors on the raw pixels (zlib, libdeflate, zstd, lz4).
PeerList CreatePeers();
// The peers this build was made without, each as "name (Debian package)".
std::vector<std::string> MissingPeers();

// One per library; present only when the library was found (peers.cpp calls those that are).
std::unique_ptr<IPeerCodec> CreatePngPeer();
std::unique_ptr<IPeerCodec> CreateWebpPeer();
std::unique_ptr<IPeerCodec> CreateJpeglsPeer();
std::unique_ptr<IPeerCodec> CreateZlibPeer();
std::unique_ptr<IPeerCodec> CreateZstdPeer();
std::unique_ptr<IPeerCodec> CreateSpngPeer();
std::unique_ptr<IPeerCodec> CreateQoiPeer();
std::unique_ptr<IPeerCodec> CreateJxlPeer(int effort);
std::unique_ptr<IPeerCodec> CreateLibdeflatePeer(int level);
std::unique_ptr<IPeerCodec> CreateLz4Peer();

// Grey as RGB with R = G = B, for the codecs without a greyscale form (WebP, QOI).
std::vector<std::uint8_t> GreyAsRgb(const std::uint8_t* pixels, std::size_t count);
// The grey image an RGB image of GreyAsRgb stands for: its green channel.
void TakeGreen(const std::uint8_t* rgb, std::size_t count, std::uint8_t* out);

// The PNG stream the PNG peers decode: libpng's simplified writer, 8-bit grey, default filters and
// zlib level (peerpng.cpp). Throws std::runtime_error.
std::vector<std::uint8_t> EncodePngStream(const std::uint8_t* pixels, std::int32_t width,
                                          std::int32_t height);

} // namespace Bench
