// The output queue: bytes go straight into the attached host buffer; what does not fit waits in an
// overflow area that starts at 64 inline bytes and doubles whenever it fills.
#include "toolset/codecbyteoutputqueue.h"

#include <cstring>
#include <functional>
#include <utility>

#include "quarto/errors.h"

namespace Image {

namespace {

// The free part of a host buffer: after its data bytes, up to its capacity.
struct CFreeRoom {
    std::uint8_t* start;
    std::int32_t room;
};

CFreeRoom FreeRoomOf(Qto::IByteBuffer& buffer) {
    const std::int32_t length = buffer.GetLength();
    const std::int32_t capacity = buffer.GetCapacity();
    Qto::Require(length >= 0 && length <= capacity); // else the room would reach outside the buffer
    return {buffer.GetBuffer() + length, capacity - length};
}

// Pointers of unrelated objects are compared through std::less, which orders all pointers.
bool IsWithin(const std::uint8_t* p, const std::uint8_t* first, const std::uint8_t* last) noexcept {
    return !std::less<const std::uint8_t*>()(p, first) && !std::less<const std::uint8_t*>()(last, p);
}

} // namespace

CCodecByteOutputQueue::CCodecByteOutputQueue() noexcept {
    m_overflow.SetCount(kInlineOverflow);
}

void CCodecByteOutputQueue::AttachBuffer(Qto::IByteBuffer* buffer) {
    Qto::Require(!m_attached && buffer != nullptr);
    const CFreeRoom free = FreeRoomOf(*buffer); // a buffer that fails its check is not attached
    m_attached = buffer;
    if (!HasPendingOutput()) {
        m_writePosition = free.start;
        m_writeEnd = free.start + free.room;
        return;
    }
    const std::int32_t pending = static_cast<std::int32_t>(m_writePosition - OverflowStart());
    if (pending <= free.room) {
        std::memcpy(free.start, OverflowStart(), static_cast<std::size_t>(pending));
        m_writePosition = free.start + pending;
        m_writeEnd = free.start + free.room;
        return;
    }
    // The buffer takes the oldest pending bytes; the rest moves to the front of the overflow area,
    // which stays the write area.
    std::memcpy(free.start, OverflowStart(), static_cast<std::size_t>(free.room));
    std::memmove(OverflowStart(), OverflowStart() + free.room, static_cast<std::size_t>(pending - free.room));
    m_writePosition -= free.room;
}

void CCodecByteOutputQueue::Write(const std::uint8_t* bytes, std::int32_t count) {
    Qto::Require(count > 0 && bytes != nullptr);
    while (count > 0) {
        if (m_writePosition == m_writeEnd) ExtendWriteArea();
        const std::ptrdiff_t space = m_writeEnd - m_writePosition;
        Qto::Require(space > 0);
        const std::int32_t n = space < count ? static_cast<std::int32_t>(space) : count;
        std::memcpy(m_writePosition, bytes, static_cast<std::size_t>(n));
        m_writePosition += n;
        bytes += n;
        count -= n;
    }
}

void CCodecByteOutputQueue::ReserveRoom(std::int32_t count) {
    Qto::Require(count >= 0);
    // The bytes that the overflow area holds once the writes are done: after the pending ones, or
    // what the free part of the host buffer cannot take.
    const bool inOverflow = IsInOverflow(m_writePosition, true);
    const std::int64_t used = inOverflow ? m_writePosition - OverflowStart() : 0;
    const std::int64_t needed = inOverflow ? used + count : count - (m_writeEnd - m_writePosition);
    std::int64_t size = m_overflow.Count();
    if (needed <= size) return;
    while (size < needed) size *= 2; // ExtendWriteArea doubles the area to this size
    m_overflow.Reserve(size);
    if (inOverflow) {
        // The block may have moved; count and pending bytes are as they were.
        m_writePosition = OverflowStart() + used;
        m_writeEnd = OverflowStart() + m_overflow.Count();
    }
}

std::uint8_t* CCodecByteOutputQueue::DirectRoom(std::int32_t count) const noexcept {
    if (!m_attached || m_writePosition == nullptr || IsInOverflow(m_writePosition, true)) return nullptr;
    return count > 0 && m_writeEnd - m_writePosition >= count ? m_writePosition : nullptr;
}

void CCodecByteOutputQueue::CommitDirect(std::int32_t count) {
    Qto::Require(count > 0 && DirectRoom(count) != nullptr);
    m_writePosition += count;
}

bool CCodecByteOutputQueue::HasPendingOutput() const noexcept {
    return IsInOverflow(m_writePosition, false);
}

bool CCodecByteOutputQueue::IsBufferFull() const noexcept {
    return m_writePosition != nullptr && m_writePosition == m_writeEnd;
}

void CCodecByteOutputQueue::DetachBuffer() {
    Qto::Require(static_cast<bool>(m_attached));
    // The queue lets go of the buffer before it calls it: a buffer whose calls raise is not kept,
    // and no write area is left inside it.
    const Qto::CPtr<Qto::IByteBuffer> buffer = std::move(m_attached);
    const bool writingInBuffer = !IsInOverflow(m_writePosition, true);
    std::uint8_t* const writePosition = m_writePosition;
    if (writingInBuffer) {
        m_writePosition = nullptr;
        m_writeEnd = nullptr;
    }
    const CFreeRoom free = FreeRoomOf(*buffer);
    const std::int32_t length = buffer->GetLength();
    if (writingInBuffer) {
        Qto::Require(IsWithin(writePosition, free.start, free.start + free.room));
        buffer->SetLength(length + static_cast<std::int32_t>(writePosition - free.start));
    } else {
        // The buffer was filled completely; the write area stays in the overflow area, keeping the
        // pending bytes for the next buffer.
        buffer->SetLength(length + free.room);
    }
}

void CCodecByteOutputQueue::ExtendWriteArea() {
    Qto::Require(m_writePosition == m_writeEnd);
    if (HasPendingOutput()) {
        // The overflow area is full: double it, keeping the pending bytes. A failed allocation leaves
        // the old block, its bytes and the write area as they were.
        const std::int32_t used = static_cast<std::int32_t>(m_writePosition - OverflowStart());
        Qto::Require(used == m_overflow.Count());
        const std::int64_t doubled = 2 * static_cast<std::int64_t>(used);
        m_overflow.Reserve(doubled);
        m_overflow.SetCount(static_cast<std::int32_t>(doubled));
        m_writePosition = OverflowStart() + used;
        m_writeEnd = OverflowStart() + doubled;
    } else {
        // The host buffer is full, or there is no write area yet.
        m_writePosition = OverflowStart();
        m_writeEnd = OverflowStart() + m_overflow.Count();
    }
    Qto::Require(std::less<std::uint8_t*>()(m_writePosition, m_writeEnd));
}

bool CCodecByteOutputQueue::IsInOverflow(const std::uint8_t* position, bool startIncluded) const noexcept {
    if (position == nullptr) return false;
    const std::uint8_t* start = OverflowStart();
    if (!startIncluded && position == start) return false;
    return IsWithin(position, start, start + m_overflow.Count());
}

} // namespace Image
