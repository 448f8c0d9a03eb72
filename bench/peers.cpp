// The list of peers, as far as the build found their libraries (bench/CMakeLists.txt defines
// PELLIX_BENCH_WITH_<NAME> for each one found).
#include "peers.h"

namespace Bench {

namespace {

// Turns the build's library macros into a table of peers. Each entry has either a creation
// function or the name of the missing package, never both in use. CreatePeers runs the functions
// of the present entries and MissingPeers collects the names of the others, so every table entry
// shows up in exactly one of the two lists.
struct PeerEntry {
    bool present;
    std::unique_ptr<IPeerCodec> (*create)();
    const char* missing;
};

#if defined(PELLIX_BENCH_WITH_PNG)
constexpr PeerEntry kPng{true, &CreatePngPeer, ""};
#else
// The creation function is not named here, so the program links without that peer's source.
constexpr PeerEntry kPng{false, nullptr, "PNG (libpng-dev)"};
#endif
#if defined(PELLIX_BENCH_WITH_WEBP)
constexpr PeerEntry kWebp{true, &CreateWebpPeer, ""};
#else
constexpr PeerEntry kWebp{false, nullptr, "WebP (libwebp-dev)"};
#endif
#if defined(PELLIX_BENCH_WITH_CHARLS)
constexpr PeerEntry kJpegls{true, &CreateJpeglsPeer, ""};
#else
constexpr PeerEntry kJpegls{false, nullptr, "JPEG-LS (libcharls-dev)"};
#endif
#if defined(PELLIX_BENCH_WITH_ZLIB)
constexpr PeerEntry kZlib{true, &CreateZlibPeer, ""};
#else
constexpr PeerEntry kZlib{false, nullptr, "zlib (zlib1g-dev)"};
#endif
#if defined(PELLIX_BENCH_WITH_ZSTD)
constexpr PeerEntry kZstd{true, &CreateZstdPeer, ""};
#else
constexpr PeerEntry kZstd{false, nullptr, "zstd (libzstd-dev)"};
#endif

// This order is the order of both lists; without WebP, CreatePeers starts with PNG and JPEG-LS.
constexpr PeerEntry kPeers[] = {kPng, kWebp, kJpegls, kZlib, kZstd};

} // namespace

std::vector<std::unique_ptr<IPeerCodec>> CreatePeers() {
    std::vector<std::unique_ptr<IPeerCodec>> peers;
    for (const PeerEntry& entry : kPeers)
        if (entry.present) peers.push_back(entry.create());
    return peers;
}

std::vector<std::string> MissingPeers() {
    std::vector<std::string> missing;
    for (const PeerEntry& entry : kPeers)
        if (!entry.present) missing.emplace_back(entry.missing);
    return missing;
}

} // namespace Bench
