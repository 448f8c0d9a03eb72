// One image made ready for measuring: its encodings, and every decoder to time on it (the contenders),
// each set up, run once and checked against the expected image before any timing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "allocationmeter.h"
#include "benchimage.h"

namespace Bench {

enum class ContenderKind { Module, Core, Floor, Peer };

struct Contender {
    std::string id;    // short and stable, for JSON and benchmark names: "module-m0", "floor64-m1", "png"
    std::string label; // for tables
    ContenderKind kind;
    std::int32_t mode; // the mode whose quantised image it decodes
    std::string form;  // how the image is stored, for peers
    std::int64_t storedBytes = 0;
    std::function<void()> decode;
    std::optional<DecodeFootprint> footprint; // the module and core paths
};

struct SubjectOptions {
    std::vector<std::int32_t> modes{0, 1};
    bool core = true;
    bool floor = true;
    bool peers = false;
};

class CBenchSubject {
public:
    // Encodes, sets up and checks every contender, within a CModuleSession. Throws
    // std::runtime_error when a decoder does not give back the expected image, or a library fails.
    CBenchSubject(BenchImage image, const SubjectOptions& options);
    ~CBenchSubject();
    CBenchSubject(const CBenchSubject&) = delete;
    CBenchSubject& operator=(const CBenchSubject&) = delete;

    const BenchImage& Image() const noexcept { return m_image; }
    // The mode whose quantised image the peers store: mode 1 when it is measured (it needs no mask).
    std::int32_t PeerMode() const noexcept { return m_peerMode; }
    std::vector<Contender>& Contenders() noexcept { return m_contenders; }

private:
    struct Jobs;
    void AddOurs(std::int32_t mode, const SubjectOptions& options);
    void AddPeers();
    void Check(const Contender& contender, const std::vector<std::uint8_t>& output);

    BenchImage m_image;
    std::int32_t m_peerMode;
    std::unique_ptr<Jobs> m_jobs;
    std::vector<Contender> m_contenders;
};

} // namespace Bench
