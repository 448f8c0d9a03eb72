// Host::CMemoryStream: a host stream over bytes held in memory, optionally handing out fewer bytes
// per Read than asked, as slow streams do.
#pragma once

#include <cstdint>
#include <vector>

#include "quarto/hostobjects.h"

namespace Host {

class CMemoryStream : public Qto::IStream {
public:
    static Qto::CPtr<CMemoryStream> Create(std::vector<std::uint8_t> bytes);

    std::int64_t GetPosition() const override { return m_position; }
    // Positions beyond the end are kept; Read then copies nothing.
    void SetPosition(std::int64_t position) override;
    // Copies up to `count` bytes (and at most the per-read limit) and advances the position.
    std::int32_t Read(void* buffer, std::int32_t count) override;

    // 0: no limit.
    void SetMaxBytesPerRead(std::int32_t limit) noexcept { m_maxBytesPerRead = limit; }
    std::int32_t GetReadCallCount() const noexcept { return m_readCalls; }

private:
    explicit CMemoryStream(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    std::vector<std::uint8_t> m_bytes;
    std::int64_t m_position = 0;
    std::int32_t m_maxBytesPerRead = 0;
    std::int32_t m_readCalls = 0;
};

} // namespace Host
