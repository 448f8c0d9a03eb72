// Host::CByteBuffer: a host byte buffer whose memory lives in one framework block, as input chunk or
// output buffer; it records its SetLength calls for the tests.
#pragma once

#include <cstdint>
#include <vector>

#include "quarto/hostobjects.h"

namespace Host {

class CByteBuffer : public Qto::IByteBuffer {
public:
    // An empty buffer (length 0) that can hold `capacity` bytes.
    static Qto::CPtr<CByteBuffer> Create(std::int32_t capacity);
    // A buffer holding `bytes` (length = capacity = their number), or `capacity` >= their number.
    static Qto::CPtr<CByteBuffer> Create(const std::vector<std::uint8_t>& bytes);
    static Qto::CPtr<CByteBuffer> Create(const std::vector<std::uint8_t>& bytes, std::int32_t capacity);

    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;
    ~CByteBuffer() override;

    std::int32_t GetCapacity() const override { return m_capacity; }
    std::int32_t GetLength() const override { return m_length; }
    void SetLength(std::int32_t length) override;
    std::uint8_t* GetBuffer() override { return m_data; }

    // The data bytes, from the start up to the length.
    std::vector<std::uint8_t> Bytes() const;
    std::int32_t GetSetLengthCallCount() const noexcept { return m_setLengthCalls; }
    std::int32_t GetLastSetLength() const noexcept { return m_lastSetLength; }

private:
    explicit CByteBuffer(std::int32_t capacity);

    std::uint8_t* m_data = nullptr;
    std::int32_t m_capacity = 0;
    std::int32_t m_length = 0;
    std::int32_t m_setLengthCalls = 0;
    std::int32_t m_lastSetLength = -1;
};

} // namespace Host
