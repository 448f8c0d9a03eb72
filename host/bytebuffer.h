// Host::CByteBuffer: a host byte buffer whose memory lives in one framework block, as input chunk or
// output buffer; it records its SetLength calls for the tests, and on request its SetLength raises.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quarto/errors.h"
#include "quarto/hostobjects.h"

namespace Host {

// What a failing SetLength raises; its text is "Byte buffer failed.".
class CBufferException : public Qto::CException {
public:
    Qto::CUnicodeString GetText() const override;
};

class CByteBuffer : public Qto::IByteBuffer {
public:
    // An empty buffer (length 0) that can hold `capacity` bytes.
    static Qto::CPtr<CByteBuffer> Create(std::int32_t capacity);
    // A buffer holding `bytes` (length = capacity = their number), or `capacity` >= their number.
    static Qto::CPtr<CByteBuffer> Create(const std::vector<std::uint8_t>& bytes);
    static Qto::CPtr<CByteBuffer> Create(const std::vector<std::uint8_t>& bytes, std::int32_t capacity);
    // A buffer holding a copy of `bytes` (length = capacity = their number).
    static Qto::CPtr<CByteBuffer> Copy(std::span<const std::uint8_t> bytes);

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
    // How SetLength fails from now on, after counting the call and before changing the length.
    enum class Failure { None, Framework, Standard };
    void SetSetLengthFailure(Failure failure) noexcept { m_setLengthFailure = failure; }

private:
    explicit CByteBuffer(std::int32_t capacity);
    static Qto::CPtr<CByteBuffer> Holding(std::span<const std::uint8_t> bytes, std::int32_t capacity);

    std::uint8_t* m_data = nullptr;
    std::int32_t m_capacity = 0;
    std::int32_t m_length = 0;
    std::int32_t m_setLengthCalls = 0;
    std::int32_t m_lastSetLength = -1;
    Failure m_setLengthFailure = Failure::None;
};

} // namespace Host
