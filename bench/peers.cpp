// The list of peers, as far as the build found their libraries (bench/CMakeLists.txt defines
// PELLIX_BENCH_WITH_<NAME> for each one found).
#include "peers.h"

namespace Bench {

namespace {

// One row of the table below. create is null when present is false, so callers test present before
// calling it; missing is only read in that case.
struct PeerEntry {
    bool present;
    PeerList (*create)();
    const char* missing;
};

// Turns a factory into a plain function returning a list, so single peers and families of settings
// fit the same create pointer. The factory is a template argument because a function pointer
// cannot carry captured state.
template <std::unique_ptr<IPeerCodec> (*Create)()> PeerList One() {
    PeerList list;
    list.push_back(Create());
    return list;
}

// One peer per setting (level, effort) of the same library.
template <std::unique_ptr<IPeerCodec> (*Create)(int), int... Settings> PeerList Each() {
    // The comma fold below runs left to right, so settings 1, 6 give the level 1 peer first and
    // the level 6 peer second.
    PeerList list;
    (list.push_back(Create(Settings)), ...);
    return list;
}

#if defined(PELLIX_BENCH_WITH_PNG)
// The factory is named only in this branch, so a build without the library never needs its
// definition at link time.
constexpr PeerEntry kPng{true, &One<&CreatePngPeer>, ""};
#else
constexpr PeerEntry kPng{false, nullptr, "PNG (libpng-dev)"};
#endif
#if defined(PELLIX_BENCH_WITH_SPNG)
constexpr PeerEntry kSpng{true, &One<&CreateSpngPeer>, ""};
#else
// libpng is needed as well because the spng peer's Encode calls EncodePngStream, which is written
// with libpng.
constexpr PeerEntry kSpng{false, nullptr, "libspng (libspng-dev, with libpng-dev for its stream)"};
#endif
#if defined(PELLIX_BENCH_WITH_WEBP)
constexpr PeerEntry kWebp{true, &One<&CreateWebpPeer>, ""};
#else
constexpr PeerEntry kWebp{false, nullptr, "WebP (libwebp-dev)"};
#endif
#if defined(PELLIX_BENCH_WITH_QOI)
constexpr PeerEntry kQoi{true, &One<&CreateQoiPeer>, ""};
#else
constexpr PeerEntry kQoi{false, nullptr, "QOI (libqoi-dev)"};
#endif
#if defined(PELLIX_BENCH_WITH_CHARLS)
constexpr PeerEntry kJpegls{true, &One<&CreateJpeglsPeer>, ""};
#else
constexpr PeerEntry kJpegls{false, nullptr, "JPEG-LS (libcharls-dev)"};
#endif
#if defined(PELLIX_BENCH_WITH_JXL)
constexpr PeerEntry kJxl{true, &Each<&CreateJxlPeer, 1, 7>, ""};
#else
constexpr PeerEntry kJxl{false, nullptr, "JPEG XL (libjxl-dev)"};
#endif
#if defined(PELLIX_BENCH_WITH_ZLIB)
constexpr PeerEntry kZlib{true, &One<&CreateZlibPeer>, ""};
#else
constexpr PeerEntry kZlib{false, nullptr, "zlib (zlib1g-dev)"};
#endif
#if defined(PELLIX_BENCH_WITH_LIBDEFLATE)
constexpr PeerEntry kLibdeflate{true, &Each<&CreateLibdeflatePeer, 1, 6>, ""};
#else
constexpr PeerEntry kLibdeflate{false, nullptr, "libdeflate (libdeflate-dev)"};
#endif
#if defined(PELLIX_BENCH_WITH_ZSTD)
constexpr PeerEntry kZstd{true, &One<&CreateZstdPeer>, ""};
#else
constexpr PeerEntry kZstd{false, nullptr, "zstd (libzstd-dev)"};
#endif
#if defined(PELLIX_BENCH_WITH_LZ4)
constexpr PeerEntry kLz4{true, &One<&CreateLz4Peer>, ""};
#else
constexpr PeerEntry kLz4{false, nullptr, "lz4 (liblz4-dev)"};
#endif

// The order here is the order of both CreatePeers and MissingPeers.
constexpr PeerEntry kPeers[] = {kPng, kSpng, kWebp, kQoi, kJpegls, kJxl, kZlib, kLibdeflate, kZstd, kLz4};

} // namespace

PeerList CreatePeers() {
    PeerList peers;
    for (const PeerEntry& entry : kPeers) {
        if (!entry.present) continue;
        // The temporary list lives until the loop ends, and its pointers are moved out because
        // unique_ptr cannot be copied.
        for (auto& peer : entry.create()) peers.push_back(std::move(peer));
    }
    return peers;
}

// Allocates three bytes for each pixel: grey values 10, 200 become 10, 10, 10, 200, 200, 200.
std::vector<std::uint8_t> GreyAsRgb(const std::uint8_t* pixels, std::size_t count) {
    std::vector<std::uint8_t> rgb(3 * count);
    for (std::size_t i = 0; i < count; ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = pixels[i];
    return rgb;
}

// Reads bytes 1, 4, 7 and so on; out must hold count bytes. After a lossless round trip of
// GreyAsRgb the three channels are equal, so green alone restores the grey.
void TakeGreen(const std::uint8_t* rgb, std::size_t count, std::uint8_t* out) {
    for (std::size_t i = 0; i < count; ++i) out[i] = rgb[3 * i + 1];
}

std::vector<std::string> MissingPeers() {
    std::vector<std::string> missing;
    for (const PeerEntry& entry : kPeers)
        if (!entry.present) missing.emplace_back(entry.missing);
    return missing;
}

} // namespace Bench
