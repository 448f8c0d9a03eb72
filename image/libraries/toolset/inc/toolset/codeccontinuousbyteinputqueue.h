// CCodecContinuousByteInputQueue: joins the input chunks that a host pushes into one contiguous stretch
// of unread bytes, referencing a chunk without a copy whenever nothing earlier is left unread, and
// otherwise appending into spare room of its own block, which grows by half at a time.
#pragma once

#include <cstdint>

#include "quarto/hostobjects.h"
#include "quarto/object.h"

namespace Image {

class CCodecContinuousByteInputQueue {
public:
    CCodecContinuousByteInputQueue() noexcept = default;
    CCodecContinuousByteInputQueue(const CCodecContinuousByteInputQueue&) = delete;
    CCodecContinuousByteInputQueue& operator=(const CCodecContinuousByteInputQueue&) = delete;
    ~CCodecContinuousByteInputQueue() = default; // own block freed first, then the held chunk released

    // Queues the chunk's GetLength() bytes after the unread ones. An empty chunk is ignored; a null
    // chunk or one after MarkEndOfInput is an internal error. When the allocation for joining fails,
    // the memory exception leaves the queue exactly as it was.
    void AppendChunk(Qto::IByteBuffer* chunk);
    // The first unread byte (null when none) and, in `length`, how many follow; valid until the next
    // AppendChunk or the queue's destruction.
    const std::uint8_t* GetUnreadData(std::int32_t& length) const;
    // Marks `count` more bytes as read; a negative count or one beyond the unread bytes is an
    // internal error.
    void Consume(std::int32_t count);
    // No chunk is accepted afterwards; reading and consuming go on. Twice is an internal error.
    void MarkEndOfInput();
    bool IsEndOfInput() const noexcept { return m_endOfInput; }
    std::int32_t GetUnreadCount() const;

private:
    // The queue's own copy of unread bytes: a single byte lives inside the queue, more take a doAlloc
    // block. Unlike a plain growable array it can hand its block to another one, which lets a join
    // prepare the new block completely before the queue gives up the old one.
    class COwnBuffer {
    public:
        COwnBuffer() noexcept = default;
        COwnBuffer(const COwnBuffer&) = delete;
        COwnBuffer& operator=(const COwnBuffer&) = delete;
        ~COwnBuffer();

        std::uint8_t* Data() noexcept { return m_block != nullptr ? m_block : &m_inlineByte; }
        const std::uint8_t* Data() const noexcept { return m_block != nullptr ? m_block : &m_inlineByte; }
        std::int32_t Count() const noexcept { return m_count; }
        std::int32_t Capacity() const noexcept { return m_capacity; }
        void SetCount(std::int32_t count);
        // Makes room for `required` bytes by the queue's growth rule, growing from capacity `from`;
        // an empty buffer is assumed, so nothing is copied. On a failed allocation nothing changes.
        void ReserveEmpty(std::int64_t required, std::int32_t from);
        void Swap(COwnBuffer& other) noexcept;

    private:
        std::uint8_t* m_block = nullptr; // null while the capacity is 1: the byte is m_inlineByte
        std::int32_t m_count = 0;
        std::int32_t m_capacity = 1;
        std::uint8_t m_inlineByte = 0;
    };

    void RequireConsistent() const;
    std::int32_t SourceLength() const;
    const std::uint8_t* SourceData() const;
    void HoldChunk(Qto::IByteBuffer* chunk);
    void JoinWithUnread(Qto::IByteBuffer* chunk, std::int32_t chunkLength, std::int32_t unread);
    bool AppendInPlace(Qto::IByteBuffer* chunk, std::int32_t chunkLength, std::int32_t unread);

    Qto::CPtr<Qto::IByteBuffer> m_heldChunk; // the source while the unread bytes lie in a pushed chunk
    COwnBuffer m_own;                        // the source otherwise
    std::int32_t m_readPosition = 0;         // first unread byte of the source
    bool m_endOfInput = false;
};

} // namespace Image
