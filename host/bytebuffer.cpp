// Host::CByteBuffer: memory from the framework allocator, so that a leaked buffer shows in the
// live-block count.
#include "bytebuffer.h"

#include <cstring>
#include <stdexcept>

#include "quarto/errors.h"
#include "quarto/memory.h"

namespace Host {

// Each buffer takes its one block here at a fixed capacity and frees it in the destructor; no
// method reallocates it. The factories that start from bytes meet in Holding, which copies the
// data in and sets m_length directly, so filling a buffer never counts as a SetLength call.
// SetLength moves only the end of the valid data, which Bytes then copies out.
CByteBuffer::CByteBuffer(std::int32_t capacity) : m_capacity(capacity) {
    Qto::Require(capacity >= 0);
    m_data = static_cast<std::uint8_t*>(Qto::AllocOrThrow(static_cast<std::size_t>(capacity)));
}

CByteBuffer::~CByteBuffer() {
    Qto::doFree(m_data);
}

Qto::CPtr<CByteBuffer> CByteBuffer::Create(std::int32_t capacity) {
    return Qto::CPtr<CByteBuffer>(new CByteBuffer(capacity));
}

Qto::CPtr<CByteBuffer> CByteBuffer::Create(const std::vector<std::uint8_t>& bytes) {
    return Create(bytes, static_cast<std::int32_t>(bytes.size()));
}

Qto::CPtr<CByteBuffer> CByteBuffer::Create(const std::vector<std::uint8_t>& bytes, std::int32_t capacity) {
    return Holding(bytes, capacity);
}

Qto::CPtr<CByteBuffer> CByteBuffer::Copy(std::span<const std::uint8_t> bytes) {
    return Holding(bytes, static_cast<std::int32_t>(bytes.size()));
}

Qto::CPtr<CByteBuffer> CByteBuffer::Holding(std::span<const std::uint8_t> bytes, std::int32_t capacity) {
    // Capacity 3 for 5 bytes fails here, before anything is allocated or copied.
    Qto::Require(capacity >= static_cast<std::int32_t>(bytes.size()));
    Qto::CPtr<CByteBuffer> buffer(new CByteBuffer(capacity));
    // An empty span may have a null data(), which memcpy must not get even for zero bytes.
    if (!bytes.empty()) std::memcpy(buffer->m_data, bytes.data(), bytes.size());
    buffer->m_length = static_cast<std::int32_t>(bytes.size());
    return buffer;
}

Qto::CUnicodeString CBufferException::GetText() const {
    return Qto::CUnicodeString(L"Byte buffer failed.");
}

void CByteBuffer::SetLength(std::int32_t length) {
    // Counted and recorded before any check, so a refused length such as -1 still shows in
    // GetLastSetLength while m_length keeps its old value.
    ++m_setLengthCalls;
    m_lastSetLength = length;
    if (m_setLengthFailure == Failure::Framework) throw new CBufferException();
    if (m_setLengthFailure == Failure::Standard) throw std::runtime_error("byte buffer failed");
    Qto::Require(length >= 0 && length <= m_capacity);
    m_length = length;
}

std::vector<std::uint8_t> CByteBuffer::Bytes() const {
    return std::vector<std::uint8_t>(m_data, m_data + m_length);
}

} // namespace Host
