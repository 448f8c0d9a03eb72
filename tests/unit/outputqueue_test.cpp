// The output queue: bytes straight into the host buffer, overflow kept in order for the next buffers,
// the doubling overflow area, buffers without room, misuse, a failed doubling that loses nothing, and
// room reserved ahead so that a write cannot fail part-way.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "bytebuffer.h"
#include "quarto/memory.h"
#include "testsupport.h"
#include "toolset/codecbyteoutputqueue.h"

using Host::CByteBuffer;
using Image::CCodecByteOutputQueue;
using PellixTest::ByteSequence;
using PellixTest::Raised;
using PellixTest::RaisedBy;

namespace {

// An empty vector turns into a count of 0, which the queue refuses with an internal error, so
// callers pass at least one byte.
void Write(CCodecByteOutputQueue& queue, const std::vector<std::uint8_t>& bytes) {
    queue.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

// A buffer of `capacity` bytes already holding `length` bytes of 0xEE.
Qto::CPtr<CByteBuffer> BufferHolding(std::int32_t length, std::int32_t capacity) {
    return CByteBuffer::Create(std::vector<std::uint8_t>(static_cast<std::size_t>(length), 0xEE), capacity);
}

// Attaches a fresh buffer of `capacity` bytes, detaches it and answers what it received.
std::vector<std::uint8_t> Drain(CCodecByteOutputQueue& queue, std::int32_t capacity) {
    // Nothing is written between attach and detach, so the result is exactly what was pending,
    // oldest first. If the capacity is below the pending count, the rest stays in the queue for a
    // later buffer.
    auto buffer = CByteBuffer::Create(capacity);
    queue.AttachBuffer(buffer.Get());
    queue.DetachBuffer();
    return buffer->Bytes();
}

class OutputQueueTest : public PellixTest::LeakCheckedTest {};

TEST_F(OutputQueueTest, BytesAreAppendedAfterTheBuffersData) {
    auto buffer = BufferHolding(20, 100);
    CCodecByteOutputQueue queue;
    queue.AttachBuffer(buffer.Get());
    // The queue holds a reference of its own while the buffer is attached, and gives it back on
    // detach.
    EXPECT_EQ(buffer->GetReferenceCount(), 2);
    Write(queue, ByteSequence(1, 10));
    EXPECT_FALSE(queue.HasPendingOutput());
    EXPECT_FALSE(queue.IsBufferFull());
    queue.DetachBuffer();
    // The length covers the 20 bytes that were there before plus the 10 written. The filler 0xEE
    // does not occur in the written values 1 to 10, so overwritten old data would show.
    EXPECT_EQ(buffer->GetLength(), 30);
    EXPECT_EQ(buffer->GetReferenceCount(), 1);
    std::vector<std::uint8_t> expected(20, 0xEE);
    for (std::uint8_t b : ByteSequence(1, 10)) expected.push_back(b);
    EXPECT_EQ(buffer->Bytes(), expected);
}

TEST_F(OutputQueueTest, OverflowReachesTheNextBuffersInOrder) {
    CCodecByteOutputQueue queue;
    auto first = CByteBuffer::Create(100);
    queue.AttachBuffer(first.Get());
    // Of the 150 bytes, 0 to 99 fill the buffer and 100 to 149 become pending.
    Write(queue, ByteSequence(0, 150));
    EXPECT_TRUE(queue.HasPendingOutput());
    queue.DetachBuffer();
    EXPECT_EQ(first->Bytes(), ByteSequence(0, 100));
    EXPECT_TRUE(queue.HasPendingOutput()) << "pending bytes wait while no buffer is attached";

    // Room 30 for 50 pending: the oldest 30 go in, 20 stay pending.
    auto second = CByteBuffer::Create(30);
    queue.AttachBuffer(second.Get());
    EXPECT_TRUE(queue.HasPendingOutput());
    queue.DetachBuffer();
    EXPECT_EQ(second->GetLength(), 30);
    EXPECT_EQ(second->Bytes(), ByteSequence(100, 30));

    // Room 100: the 20 move in and the remaining 80 bytes of room are the write area.
    auto third = CByteBuffer::Create(100);
    queue.AttachBuffer(third.Get());
    EXPECT_FALSE(queue.HasPendingOutput());
    EXPECT_FALSE(queue.IsBufferFull());
    // The 20 pending bytes and these 80 fill the buffer to exactly 100. An exact fit counts as
    // full but leaves nothing pending; only a byte beyond it would overflow.
    Write(queue, ByteSequence(150, 80));
    EXPECT_FALSE(queue.HasPendingOutput());
    EXPECT_TRUE(queue.IsBufferFull());
    queue.DetachBuffer();
    // The buffer begins with the leftover bytes 130 to 149 and goes on with the newly written 150
    // to 229, so old output precedes new.
    EXPECT_EQ(third->Bytes(), ByteSequence(130, 100));
    EXPECT_FALSE(queue.HasPendingOutput());
}

TEST_F(OutputQueueTest, OverflowAreaDoublesFrom64) {
    CCodecByteOutputQueue queue;
    // A buffer with no free byte sends everything that is written to the overflow area, which
    // makes its growth countable.
    auto full = BufferHolding(10, 10);
    queue.AttachBuffer(full.Get());
    // The counter covers Qto allocations only. The vectors that ByteSequence builds do not move
    // it, otherwise the equalities below could not hold.
    const std::int64_t allocations = Qto::GetAllocationCount();
    Write(queue, ByteSequence(0, 64));
    EXPECT_EQ(Qto::GetAllocationCount(), allocations) << "the first 64 overflow bytes are inline";
    // This brings the pending bytes to 200. The inline 64 are too few and so are 128, so the area
    // doubles twice, to 256, at one allocation for each step.
    Write(queue, ByteSequence(64, 136));
    EXPECT_EQ(Qto::GetAllocationCount(), allocations + 2) << "64 -> 128 -> 256";
    queue.DetachBuffer();
    EXPECT_EQ(full->GetLength(), 10);
    EXPECT_EQ(Drain(queue, 300), ByteSequence(0, 200));

    // The area never shrinks: 256 more bytes overflow without allocating.
    auto again = CByteBuffer::Create(0);
    queue.AttachBuffer(again.Get());
    const std::int64_t later = Qto::GetAllocationCount();
    // 256 is the full size of the area left by the first half of the test, so this write fits to
    // the last byte; a single byte more would need another doubling.
    Write(queue, ByteSequence(7, 256));
    EXPECT_EQ(Qto::GetAllocationCount(), later);
    queue.DetachBuffer();
    EXPECT_EQ(Drain(queue, 256), ByteSequence(7, 256));
}

TEST_F(OutputQueueTest, BufferWithoutRoomIsFullAtOnce) {
    auto buffer = BufferHolding(40, 40);
    CCodecByteOutputQueue queue;
    queue.AttachBuffer(buffer.Get());
    // Fullness is known straight after attaching, before any write, so a caller's loop can stop
    // without producing output for this buffer.
    EXPECT_TRUE(queue.IsBufferFull());
    EXPECT_FALSE(queue.HasPendingOutput());
    queue.DetachBuffer();
    // The length is set once per attach and detach even when nothing was added, and then to the
    // value it already had.
    EXPECT_EQ(buffer->GetSetLengthCallCount(), 1);
    EXPECT_EQ(buffer->GetLastSetLength(), 40);
}

TEST_F(OutputQueueTest, MisuseIsAnInternalError) {
    struct Case {
        const char* name;
        std::function<void(CCodecByteOutputQueue&, CByteBuffer&)> misuse;
    };
    // The pointer handed to Write is valid, so the count alone is what gets refused.
    const std::uint8_t byte = 0;
    const Case cases[] = {
        {"write of 0 bytes",
         [&](auto& q, auto& b) {
             q.AttachBuffer(&b);
             q.Write(&byte, 0);
         }},
        {"write of a negative count",
         [&](auto& q, auto& b) {
             q.AttachBuffer(&b);
             q.Write(&byte, -1);
         }},
        {"attach twice",
         [](auto& q, auto& b) {
             q.AttachBuffer(&b);
             q.AttachBuffer(&b);
         }},
        {"attach null", [](auto& q, auto&) { q.AttachBuffer(nullptr); }},
        {"detach with nothing attached", [](auto& q, auto&) { q.DetachBuffer(); }},
        {"detach twice",
         [](auto& q, auto& b) {
             q.AttachBuffer(&b);
             q.DetachBuffer();
             q.DetachBuffer();
         }},
    };
    for (const Case& c : cases) {
        auto buffer = CByteBuffer::Create(16);
        {
            // The inner scope destroys the queue before the reference count is read, so a
            // reference that it still holds after the refused call has been given back by then.
            // Several cases stop with the buffer attached and never detach it.
            CCodecByteOutputQueue queue;
            EXPECT_EQ(RaisedBy([&] { c.misuse(queue, *buffer); }), Raised::InternalError) << c.name;
        }
        EXPECT_EQ(buffer->GetReferenceCount(), 1) << c.name << ": the queue released the buffer";
    }
}

TEST_F(OutputQueueTest, FailedDoublingKeepsThePendingBytes) {
    CCodecByteOutputQueue queue;
    // With no room in the buffer, the 64 bytes below fill the inline area exactly and the 65th
    // forces the first doubling.
    auto full = CByteBuffer::Create(0);
    queue.AttachBuffer(full.Get());
    Write(queue, ByteSequence(0, 64));
    // The argument 1 makes the very next Qto allocation fail, and 0 switches the failure off
    // again, so that the later write can grow the area.
    Qto::FailNthAllocation(1);
    EXPECT_EQ(RaisedBy([&] { Write(queue, ByteSequence(64, 1)); }), Raised::MemoryException);
    Qto::FailNthAllocation(0);
    EXPECT_TRUE(queue.HasPendingOutput());
    // The refused byte 64 is sent again at the head of this write. The drained 0 to 99 then prove
    // that the failed call neither kept a copy of it nor dropped one of the 64 bytes before it.
    Write(queue, ByteSequence(64, 36));
    queue.DetachBuffer();
    EXPECT_EQ(Drain(queue, 200), ByteSequence(0, 100));
}

TEST_F(OutputQueueTest, ReservedRoomTakesItsWritesWithoutAllocating) {
    // A buffer with `room` bytes, `written` bytes already written (the rest pending), then room reserved
    // for `reserved` more: writing them must not allocate, and the bytes stay in order.
    struct Case {
        std::int32_t room, written, reserved;
    };
    // The cases sit around the growth steps. In 0/64/1 the inline area is already full, so one
    // more byte needs an allocation ahead of time; in 0/200/56 the 200 pending bytes have grown
    // the area to 256, which the 56 fill exactly; in 100/0/150 the buffer takes 100 and the inline
    // area 50. 7/7/0 reserves nothing on a full buffer.
    const Case cases[] = {
        {100, 0, 50},   {100, 0, 150}, {100, 0, 1000}, {0, 64, 1},   {10, 80, 500},
        {10, 300, 300}, {0, 200, 56},  {7, 7, 0},      {0, 0, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.room) + "/" + std::to_string(c.written) + "/" +
                     std::to_string(c.reserved));
        CCodecByteOutputQueue queue;
        auto buffer = CByteBuffer::Create(c.room);
        queue.AttachBuffer(buffer.Get());
        if (c.written > 0) Write(queue, ByteSequence(0, c.written));
        queue.ReserveRoom(c.reserved);
        // Armed only after the reservation, which may allocate. From here on an allocation inside
        // Write would raise, so raising nothing means the room was there.
        Qto::FailNthAllocation(1);
        // A write of 0 bytes is itself an error, so the case that reserves nothing must skip it.
        if (c.reserved > 0) {
            EXPECT_EQ(RaisedBy([&] { Write(queue, ByteSequence(c.written, c.reserved)); }), Raised::Nothing);
        }
        // Must come before Drain, which creates a buffer of its own.
        Qto::FailNthAllocation(0);
        queue.DetachBuffer();
        std::vector<std::uint8_t> received = buffer->Bytes();
        // The capacity of 8192 exceeds the largest pending amount in the table, 4096, so one drain
        // empties the queue.
        for (std::uint8_t b : Drain(queue, 8192)) received.push_back(b);
        EXPECT_EQ(received, ByteSequence(0, c.written + c.reserved));
    }
}

TEST_F(OutputQueueTest, FailedReservationChangesNothing) {
    CCodecByteOutputQueue queue;
    auto buffer = CByteBuffer::Create(10);
    queue.AttachBuffer(buffer.Get());
    Write(queue, ByteSequence(0, 80)); // 70 pending in the inline area
    Qto::FailNthAllocation(1);
    // The request is far beyond what the area holds, so it has to allocate and hits the injected
    // failure.
    EXPECT_EQ(RaisedBy([&] { queue.ReserveRoom(1000); }), Raised::MemoryException);
    Qto::FailNthAllocation(0);
    EXPECT_TRUE(queue.HasPendingOutput());
    // The buffer holds 0 to 9 and 70 bytes are pending, so these 20 make 90. Receiving 0 to 99
    // without gap or repeat shows that the failed reservation left the queue usable and its bytes
    // in place.
    Write(queue, ByteSequence(80, 20));
    queue.DetachBuffer();
    std::vector<std::uint8_t> received = buffer->Bytes();
    for (std::uint8_t b : Drain(queue, 200)) received.push_back(b);
    EXPECT_EQ(received, ByteSequence(0, 100));
    EXPECT_EQ(RaisedBy([&] { queue.ReserveRoom(-1); }), Raised::InternalError);
}

TEST_F(OutputQueueTest, OutputDoesNotDependOnBufferSizes) {
    // Writes pieces while the buffer has room and nothing is pending, as a pull loop does, over
    // buffers of the given capacities (cycled): the buffers together must hold the written bytes.
    struct Case {
        std::vector<std::int32_t> pieces;
        std::vector<std::int32_t> capacities;
    };
    // The pieces of each case add up to 1000, the length of the stream; a new case must keep that
    // sum, since the loop below ends only when all 1000 bytes have arrived.
    const Case cases[] = {
        {{1000}, {1}},
        {{1000}, {4096}},
        {{200, 200, 200, 200, 200}, {64, 0, 65, 300}},
        {{7, 300, 1, 1, 691}, {100, 37}},
        {{640, 360}, {0, 0, 129, 1000}},
    };
    const std::vector<std::uint8_t> stream = ByteSequence(3, 1000);
    for (const Case& c : cases) {
        CCodecByteOutputQueue queue;
        std::vector<std::uint8_t> received;
        std::size_t piece = 0, round = 0;
        std::int32_t written = 0;
        while (received.size() < stream.size()) {
            // Stops the test if the queue ever ceases to deliver, which would otherwise loop
            // forever. The slowest case, one byte per buffer, needs 1000 rounds.
            ASSERT_LT(round, 10000u);
            auto buffer = CByteBuffer::Create(c.capacities[round++ % c.capacities.size()]);
            queue.AttachBuffer(buffer.Get());
            // In the third case the 64-byte buffer takes part of the first 200 and leaves 136
            // pending, the empty buffer takes nothing, the next takes 65, and the one of 300 takes
            // the last 71 and has room for further pieces. Pieces are never split by the loop; the
            // queue alone carries the excess over.
            while (piece < c.pieces.size() && !queue.HasPendingOutput() && !queue.IsBufferFull()) {
                queue.Write(stream.data() + written, c.pieces[piece]);
                written += c.pieces[piece++];
            }
            queue.DetachBuffer();
            for (std::uint8_t b : buffer->Bytes()) received.push_back(b);
        }
        EXPECT_EQ(received, stream);
    }
}

// The queue goes out of scope with a buffer attached and 90 bytes pending. No detach is made, so
// the destructor has to give the reference back.
TEST_F(OutputQueueTest, DestructionReleasesAnAttachedBuffer) {
    auto buffer = CByteBuffer::Create(10);
    {
        CCodecByteOutputQueue queue;
        queue.AttachBuffer(buffer.Get());
        Write(queue, ByteSequence(0, 100));
    }
    EXPECT_EQ(buffer->GetReferenceCount(), 1);
}

// Bytes written at DirectRoom and committed arrive as written ones would; there is no direct room
// while bytes are pending, nor for more than the free part holds.
TEST_F(OutputQueueTest, DirectRoomTakesBytesInPlaceOfAWrite) {
    auto buffer = BufferHolding(20, 100);
    CCodecByteOutputQueue queue;
    // With no buffer attached the answer is null, not an error, so a caller can simply fall back
    // to Write.
    EXPECT_EQ(queue.DirectRoom(1), nullptr);
    queue.AttachBuffer(buffer.Get());
    // The buffer has 100 - 20 = 80 free bytes: 81 is refused and 80 is granted, so the limit is
    // inclusive.
    EXPECT_EQ(queue.DirectRoom(81), nullptr);
    std::uint8_t* room = queue.DirectRoom(80);
    // The pointer leads into the host buffer itself, just past the data it already held, so no
    // later copy is needed.
    ASSERT_EQ(room, buffer->GetBuffer() + 20);
    for (std::uint8_t b : ByteSequence(1, 30)) *room++ = b;
    // Committing fewer bytes than were asked for is allowed: 30 of the 80. The next write
    // continues right behind them, and 20 + 30 + 50 fills the buffer.
    queue.CommitDirect(30);
    Write(queue, ByteSequence(31, 50));
    EXPECT_EQ(queue.DirectRoom(1), nullptr) << "the buffer is full";
    Write(queue, ByteSequence(81, 10));
    EXPECT_EQ(queue.DirectRoom(1), nullptr) << "bytes are pending";
    // A commit has to fit the free part of the buffer, and here none is left.
    EXPECT_EQ(RaisedBy([&] { queue.CommitDirect(1); }), Raised::InternalError);
    queue.DetachBuffer();
    std::vector<std::uint8_t> expected(20, 0xEE);
    for (std::uint8_t b : ByteSequence(1, 80)) expected.push_back(b);
    EXPECT_EQ(buffer->Bytes(), expected);
    EXPECT_EQ(Drain(queue, 100), ByteSequence(81, 10));
}

} // namespace
