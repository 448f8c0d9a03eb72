// CCodecByteOutputQueue: writes decoded bytes straight into the host's output buffer and keeps what
// does not fit in an overflow area, which the next attached buffer receives first.
#pragma once

#include <cstdint>

#include "quarto/hostobjects.h"
#include "quarto/object.h"
#include "quarto/pointerarray.h"

namespace Image {

class CCodecByteOutputQueue {
public:
    CCodecByteOutputQueue() noexcept;
    CCodecByteOutputQueue(const CCodecByteOutputQueue&) = delete;
    CCodecByteOutputQueue& operator=(const CCodecByteOutputQueue&) = delete;
    ~CCodecByteOutputQueue() = default; // overflow block freed first, then an attached buffer released

    // Takes a reference to the buffer and moves pending bytes into its free part (after its
    // GetLength() bytes). Attaching while attached, or a null buffer, is an internal error.
    void AttachBuffer(Qto::IByteBuffer* buffer);
    // Appends `count` bytes to the output; count <= 0 is an internal error. What does not fit into
    // the attached buffer becomes pending.
    void Write(const std::uint8_t* bytes, std::int32_t count);
    // Makes sure that writes of `count` more bytes in all take no allocation: the overflow area grows
    // now to the size those writes would double it to. A failed allocation changes nothing. A caller
    // that must not lose bytes to a write failing part-way (the band driver, before it commits a band)
    // reserves first.
    void ReserveRoom(std::int32_t count);
    // Where `count` bytes can go straight into the attached host buffer: its next free byte when
    // nothing is pending and its free part holds them all, else null. A caller that fills them there
    // (saving a copy) hands them on with CommitDirect; until then they are not output.
    std::uint8_t* DirectRoom(std::int32_t count) const noexcept;
    // Makes `count` bytes written at DirectRoom(count) output, as Write would have.
    void CommitDirect(std::int32_t count);
    // Bytes wait in the overflow area for the next buffer.
    bool HasPendingOutput() const noexcept;
    // The current write area has no room left (asked of a host buffer write area).
    bool IsBufferFull() const noexcept;
    // Commits the bytes written into the buffer with SetLength and drops the reference; pending bytes
    // stay. Detaching with nothing attached is an internal error.
    void DetachBuffer();

private:
    static constexpr std::int32_t kInlineOverflow = 64;

    void ExtendWriteArea();
    bool IsInOverflow(const std::uint8_t* position, bool startIncluded) const noexcept;
    std::uint8_t* OverflowStart() noexcept { return m_overflow.Data(); }
    const std::uint8_t* OverflowStart() const noexcept { return m_overflow.Data(); }

    Qto::CPtr<Qto::IByteBuffer> m_attached;
    // Count = size of the usable area (not the pending bytes): 64, 128, 256, ... It never shrinks.
    Qto::CGrowArray<std::uint8_t, kInlineOverflow, kInlineOverflow> m_overflow;
    std::uint8_t* m_writePosition = nullptr;
    std::uint8_t* m_writeEnd = nullptr;
};

} // namespace Image
