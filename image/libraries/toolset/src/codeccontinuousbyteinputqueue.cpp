// The input queue: zero-copy hold of a chunk when nothing is unread, otherwise the unread remainder
// and the new chunk joined in a block of the queue's own, which keeps spare room for later chunks.
#include "toolset/codeccontinuousbyteinputqueue.h"

#include <cstring>
#include <utility>

#include "quarto/errors.h"
#include "quarto/memory.h"
#include "quarto/pointerarray.h"

namespace Image {

CCodecContinuousByteInputQueue::COwnBuffer::~COwnBuffer() {
    if (m_block != nullptr) Qto::doFree(m_block);
}

void CCodecContinuousByteInputQueue::COwnBuffer::SetCount(std::int32_t count) {
    Qto::Require(count >= 0 && count <= m_capacity);
    m_count = count;
}

void CCodecContinuousByteInputQueue::COwnBuffer::ReserveEmpty(std::int64_t required, std::int32_t from) {
    Qto::Require(m_count == 0);
    if (required <= m_capacity) return;
    // Growth from `from`: the greater of half of it (at least 1) and the shortfall.
    const std::int32_t grown = Qto::detail::GrownCapacity(from, required, 1);
    auto* block = static_cast<std::uint8_t*>(Qto::AllocOrThrow(static_cast<std::size_t>(grown)));
    if (m_block != nullptr) Qto::doFree(m_block);
    m_block = block;
    m_capacity = grown;
}

void CCodecContinuousByteInputQueue::COwnBuffer::Swap(COwnBuffer& other) noexcept {
    std::swap(m_block, other.m_block);
    std::swap(m_count, other.m_count);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_inlineByte, other.m_inlineByte);
}

void CCodecContinuousByteInputQueue::AppendChunk(Qto::IByteBuffer* chunk) {
    Qto::Require(chunk != nullptr);
    Qto::Require(!m_endOfInput);
    const std::int32_t chunkLength = chunk->GetLength();
    if (chunkLength == 0) return;
    Qto::Require(chunkLength > 0); // a negative length would make the copy below read wild memory
    RequireConsistent();
    const std::int32_t unread = SourceLength() - m_readPosition;
    Qto::Require(unread >= 0);
    if (unread == 0)
        HoldChunk(chunk);
    else
        JoinWithUnread(chunk, chunkLength, unread);
}

const std::uint8_t* CCodecContinuousByteInputQueue::GetUnreadData(std::int32_t& length) const {
    RequireConsistent();
    length = SourceLength() - m_readPosition;
    return length <= 0 ? nullptr : SourceData() + m_readPosition;
}

void CCodecContinuousByteInputQueue::Consume(std::int32_t count) {
    Qto::Require(count >= 0);
    const std::int64_t moved = static_cast<std::int64_t>(m_readPosition) + count;
    // The position moves before the check, as far as an int32 holds it.
    m_readPosition = moved > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(moved);
    Qto::Require(moved <= SourceLength());
}

void CCodecContinuousByteInputQueue::MarkEndOfInput() {
    Qto::Require(!m_endOfInput);
    m_endOfInput = true;
}

std::int32_t CCodecContinuousByteInputQueue::GetUnreadCount() const {
    return SourceLength() - m_readPosition;
}

void CCodecContinuousByteInputQueue::RequireConsistent() const {
    // A held chunk is the whole source: the own buffer is empty meanwhile.
    Qto::Require(m_heldChunk ? m_own.Count() == 0 : m_own.Count() >= 0);
    Qto::Require(m_readPosition >= 0 && m_readPosition <= SourceLength());
}

std::int32_t CCodecContinuousByteInputQueue::SourceLength() const {
    return m_heldChunk ? m_heldChunk.Get()->GetLength() : m_own.Count();
}

const std::uint8_t* CCodecContinuousByteInputQueue::SourceData() const {
    return m_heldChunk ? m_heldChunk.Get()->GetBuffer() : m_own.Data();
}

void CCodecContinuousByteInputQueue::HoldChunk(Qto::IByteBuffer* chunk) {
    // Everything before has been read: the chunk's own memory becomes the source. The own block
    // stays allocated for a later join.
    m_own.SetCount(0);
    m_readPosition = 0;
    m_heldChunk = chunk; // the new reference is taken before the old chunk is released
}

void CCodecContinuousByteInputQueue::JoinWithUnread(Qto::IByteBuffer* chunk, std::int32_t chunkLength,
                                                    std::int32_t unread) {
    if (!m_heldChunk && AppendInPlace(chunk, chunkLength, unread)) return;
    // The joined bytes are prepared completely before the queue changes, so a failed allocation
    // leaves the unread input where it was and a later append can still join it.
    const std::uint8_t* unreadBytes = SourceData() + m_readPosition;
    const std::int64_t total = static_cast<std::int64_t>(unread) + chunkLength;
    // While a chunk is held the own buffer is empty and its block may serve again; own data that
    // does not fit its block goes to a new one, grown from the block's capacity, so that a stream of
    // small chunks copies each byte a bounded number of times.
    COwnBuffer joined;
    COwnBuffer& target = m_heldChunk ? m_own : joined;
    target.ReserveEmpty(total, m_own.Capacity());
    target.SetCount(static_cast<std::int32_t>(total));
    std::memcpy(target.Data(), unreadBytes, static_cast<std::size_t>(unread));
    std::memcpy(target.Data() + unread, chunk->GetBuffer(), static_cast<std::size_t>(chunkLength));
    if (&target == &joined) m_own.Swap(joined); // the earlier own block goes with `joined`
    m_readPosition = 0;
    m_heldChunk.Clear(); // its bytes have been copied; the new chunk is not referenced either
}

// Own data whose block has room for the chunk: after the bytes in it, or after the unread ones once
// they are moved to the block's front. Nothing is allocated; false when the block is too small.
bool CCodecContinuousByteInputQueue::AppendInPlace(Qto::IByteBuffer* chunk, std::int32_t chunkLength,
                                                   std::int32_t unread) {
    const std::int64_t total = static_cast<std::int64_t>(unread) + chunkLength;
    if (total > m_own.Capacity()) return false;
    if (chunkLength > m_own.Capacity() - m_own.Count()) {
        std::memmove(m_own.Data(), m_own.Data() + m_readPosition, static_cast<std::size_t>(unread));
        m_readPosition = 0;
        m_own.SetCount(unread);
    }
    std::memcpy(m_own.Data() + m_own.Count(), chunk->GetBuffer(), static_cast<std::size_t>(chunkLength));
    m_own.SetCount(m_own.Count() + chunkLength);
    return true;
}

} // namespace Image
