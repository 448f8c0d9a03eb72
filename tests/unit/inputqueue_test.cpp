// The input queue: zero-copy hold of a chunk, joining an unread remainder with a new chunk, reuse of
// the own block, misuse as internal errors, and an allocation failure that loses no input.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "bytebuffer.h"
#include "quarto/memory.h"
#include "testsupport.h"
#include "toolset/codeccontinuousbyteinputqueue.h"

using Host::CByteBuffer;
using Image::CCodecContinuousByteInputQueue;
using PellixTest::ByteSequence;
using PellixTest::Raised;
using PellixTest::RaisedBy;

namespace {

// Drives the input queue through appending, consuming and reading, and tells from addresses,
// reference counts and allocation counts where the unread bytes lie. They are either in a chunk
// that the queue holds by one reference, or in its own block once a remainder was joined with a
// new chunk. Unread copies the bytes to compare contents, while UnreadPointer gives the address
// itself. ByteSequence(start, count) lets a test name the expected stretch by its place in the
// stream. Failing allocations are switched on just around the append under test and off again
// before the retry.
std::vector<std::uint8_t> Unread(const CCodecContinuousByteInputQueue& queue) {
    std::int32_t length = -1;
    const std::uint8_t* data = queue.GetUnreadData(length);
    if (data == nullptr) return {};
    return std::vector<std::uint8_t>(data, data + length);
}

// Equal addresses show that the bytes stayed where they were, which a comparison of contents
// cannot. The result is null when nothing is unread.
const std::uint8_t* UnreadPointer(const CCodecContinuousByteInputQueue& queue) {
    std::int32_t length = 0;
    return queue.GetUnreadData(length);
}

class InputQueueTest : public PellixTest::LeakCheckedTest {};

TEST_F(InputQueueTest, NewQueueHasNothingUnread) {
    CCodecContinuousByteInputQueue queue;
    // Starting from -1 shows that the call itself sets the length to 0.
    std::int32_t length = -1;
    EXPECT_EQ(queue.GetUnreadData(length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(queue.GetUnreadCount(), 0);
    EXPECT_FALSE(queue.IsEndOfInput());
}

TEST_F(InputQueueTest, ChunkArrivingWithNothingUnreadIsReadInPlace) {
    auto chunk = CByteBuffer::Create(ByteSequence(0, 100));
    CCodecContinuousByteInputQueue queue;
    // Read after Create, because the chunk takes allocations of its own.
    const std::int64_t allocations = Qto::GetAllocationCount();
    queue.AppendChunk(chunk.Get());
    EXPECT_EQ(Qto::GetAllocationCount(), allocations) << "a chunk that starts the unread input is not copied";
    std::int32_t length = 0;
    EXPECT_EQ(queue.GetUnreadData(length), chunk->GetBuffer());
    EXPECT_EQ(length, 100);
    EXPECT_EQ(chunk->GetReferenceCount(), 2) << "the test's reference and exactly one of the queue";
}

TEST_F(InputQueueTest, UnreadRemainderIsJoinedWithTheNextChunk) {
    auto first = CByteBuffer::Create(ByteSequence(0, 100));
    auto second = CByteBuffer::Create(ByteSequence(100, 50));
    CCodecContinuousByteInputQueue queue;
    queue.AppendChunk(first.Get());
    // Leaves 30 bytes unread, so the next append has to join 30 + 50 = 80 bytes.
    queue.Consume(70);
    queue.AppendChunk(second.Get());

    EXPECT_EQ(first->GetReferenceCount(), 1) << "the first chunk is released once its bytes are copied";
    EXPECT_EQ(second->GetReferenceCount(), 1) << "a copied chunk is not referenced";
    EXPECT_EQ(Unread(queue), ByteSequence(70, 80));
    const std::uint8_t* data = UnreadPointer(queue);
    // The unread input must be contiguous, and the two chunks are separate buffers, so the joined
    // bytes can start in neither of them.
    EXPECT_NE(data, first->GetBuffer() + 70);
    EXPECT_NE(data, second->GetBuffer());
}

TEST_F(InputQueueTest, OwnBlockServesAgainAfterAChunkWasHeld) {
    CCodecContinuousByteInputQueue queue;
    auto first = CByteBuffer::Create(ByteSequence(0, 100));
    auto second = CByteBuffer::Create(ByteSequence(100, 50));
    queue.AppendChunk(first.Get());
    queue.Consume(70);
    queue.AppendChunk(second.Get());
    // The address has to be taken before everything is consumed, since the queue then returns
    // null.
    const std::uint8_t* ownBlock = UnreadPointer(queue);
    queue.Consume(80);

    // Everything read: the next chunk is held by reference again, and the 80-byte block stays.
    auto third = CByteBuffer::Create(ByteSequence(150, 60));
    auto fourth = CByteBuffer::Create(ByteSequence(210, 40));
    // Read after third and fourth exist, so that their own allocations do not count.
    const std::int64_t allocations = Qto::GetAllocationCount();
    queue.AppendChunk(third.Get());
    EXPECT_EQ(UnreadPointer(queue), third->GetBuffer());
    EXPECT_EQ(third->GetReferenceCount(), 2);

    // 20 unread + 40 new fit the kept block: joined there without a new allocation.
    queue.Consume(40);
    queue.AppendChunk(fourth.Get());
    EXPECT_EQ(Qto::GetAllocationCount(), allocations);
    // The join writes from the start of the block, even though the unread bytes came from a held
    // chunk.
    EXPECT_EQ(UnreadPointer(queue), ownBlock);
    EXPECT_EQ(Unread(queue), ByteSequence(190, 60));
    EXPECT_EQ(third->GetReferenceCount(), 1);
    EXPECT_EQ(fourth->GetReferenceCount(), 1);
}

TEST_F(InputQueueTest, EmptyChunkChangesNothing) {
    auto empty = CByteBuffer::Create(0);
    auto chunk = CByteBuffer::Create(ByteSequence(0, 10));
    CCodecContinuousByteInputQueue queue;
    queue.AppendChunk(empty.Get());
    // Still the test's reference alone: an empty chunk is not held, as there would be nothing to
    // read from it.
    EXPECT_EQ(empty->GetReferenceCount(), 1);
    EXPECT_EQ(queue.GetUnreadCount(), 0);

    queue.AppendChunk(chunk.Get());
    queue.Consume(4);
    // With 6 bytes unread, an ordinary append would join them into the own block. An empty one
    // must leave the held chunk in place.
    queue.AppendChunk(empty.Get());
    EXPECT_EQ(empty->GetReferenceCount(), 1);
    EXPECT_EQ(UnreadPointer(queue), chunk->GetBuffer() + 4) << "still reading the held chunk";
    EXPECT_EQ(chunk->GetReferenceCount(), 2);
}

TEST_F(InputQueueTest, MisuseIsAnInternalError) {
    struct Case {
        const char* name;
        // Receives a new queue, a chunk of 0 bytes and a chunk of 10 bytes, in this order.
        std::function<void(CCodecContinuousByteInputQueue&, CByteBuffer&, CByteBuffer&)> misuse;
    };
    const Case cases[] = {
        {"null chunk", [](auto& q, auto&, auto&) { q.AppendChunk(nullptr); }},
        {"chunk after end of input",
         [](auto& q, auto&, auto& chunk) {
             q.MarkEndOfInput();
             q.AppendChunk(&chunk);
         }},
        {"empty chunk after end of input: that test comes first",
         [](auto& q, auto& empty, auto&) {
             q.MarkEndOfInput();
             // Without the mark this append would be accepted and ignored, so the error shows that
             // the end of input is tested before the size.
             q.AppendChunk(&empty);
         }},
        {"end of input twice",
         [](auto& q, auto&, auto&) {
             q.MarkEndOfInput();
             q.MarkEndOfInput();
         }},
        {"negative consume", [](auto& q, auto&, auto&) { q.Consume(-1); }},
        {"consume one past an empty queue", [](auto& q, auto&, auto&) { q.Consume(1); }},
        {"consume one past a held chunk",
         [](auto& q, auto&, auto& chunk) {
             q.AppendChunk(&chunk);
             // The chunk has 10 bytes. The count must be checked against what is unread before the
             // position moves.
             q.Consume(11);
         }},
        {"consume one past joined bytes",
         [](auto& q, auto&, auto& chunk) {
             q.AppendChunk(&chunk);
             q.Consume(3);
             q.AppendChunk(&chunk);
             // 10 - 3 = 7 bytes are joined with 10 more, which makes 17 unread. The same chunk can
             // be appended twice, as the join copies its bytes.
             q.Consume(18);
         }},
    };
    for (const Case& c : cases) {
        auto empty = CByteBuffer::Create(0);
        auto chunk = CByteBuffer::Create(ByteSequence(0, 10));
        {
            // The inner block destroys the queue before the counts are read. Both must be back at
            // 1, whether or not the misuse came after a chunk was held.
            CCodecContinuousByteInputQueue queue;
            EXPECT_EQ(RaisedBy([&] { c.misuse(queue, *empty, *chunk); }), Raised::InternalError) << c.name;
        }
        EXPECT_EQ(empty->GetReferenceCount(), 1) << c.name;
        EXPECT_EQ(chunk->GetReferenceCount(), 1) << c.name;
    }
}

TEST_F(InputQueueTest, ConsumingUpToTheEndIsAccepted) {
    auto chunk = CByteBuffer::Create(ByteSequence(0, 10));
    CCodecContinuousByteInputQueue queue;
    // Consuming nothing is valid even before the first chunk; the limit is the unread count, here
    // 0.
    EXPECT_EQ(RaisedBy([&] { queue.Consume(0); }), Raised::Nothing);
    queue.AppendChunk(chunk.Get());
    EXPECT_EQ(RaisedBy([&] { queue.Consume(0); }), Raised::Nothing);
    // Exactly the unread count is the largest step allowed. Afterwards the queue reports null and
    // 0 like a new one.
    EXPECT_EQ(RaisedBy([&] { queue.Consume(10); }), Raised::Nothing);
    std::int32_t length = -1;
    EXPECT_EQ(queue.GetUnreadData(length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST_F(InputQueueTest, ReadingGoesOnAfterEndOfInput) {
    auto chunk = CByteBuffer::Create(ByteSequence(0, 10));
    CCodecContinuousByteInputQueue queue;
    queue.AppendChunk(chunk.Get());
    // The mark closes the queue for further chunks, while the bytes already held can still be read
    // and consumed.
    queue.MarkEndOfInput();
    EXPECT_TRUE(queue.IsEndOfInput());
    queue.Consume(6);
    EXPECT_EQ(Unread(queue), ByteSequence(6, 4));
    EXPECT_EQ(queue.GetUnreadCount(), 4);
}

TEST_F(InputQueueTest, UnreadBytesDoNotDependOnChunkBoundaries) {
    // Pushes a 600-byte stream in chunks of the given sizes and consumes the given steps after each
    // append: every consumed stretch must be the next part of the stream.
    struct Case {
        // The sizes of a case add up to 600, the length of the stream they are cut from.
        std::vector<std::int32_t> chunks;
        std::vector<std::int32_t> consumes; // cycled
    };
    const Case cases[] = {
        {{600}, {7}},
        {{1, 1, 1, 597}, {1}},
        {{100, 50, 1, 149, 300}, {70, 0, 3}},
        {{13, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 79, 40}, {11, 25, 2}},
        {{2, 2, 2, 2, 592}, {0}},
    };
    const std::vector<std::uint8_t> stream = ByteSequence(0, 600);
    for (const Case& c : cases) {
        CCodecContinuousByteInputQueue queue;
        std::int32_t pushed = 0, consumed = 0;
        std::size_t step = 0;
        for (std::int32_t size : c.chunks) {
            // The test's reference ends with each round of the loop. Bytes left unread survive
            // because the queue holds its own reference or has copied them.
            auto chunk = CByteBuffer::Create(
                std::vector<std::uint8_t>(stream.begin() + pushed, stream.begin() + pushed + size));
            queue.AppendChunk(chunk.Get());
            pushed += size;
            ASSERT_EQ(queue.GetUnreadCount(), pushed - consumed);
            std::vector<std::uint8_t> unread = Unread(queue);
            ASSERT_TRUE(std::equal(unread.begin(), unread.end(), stream.begin() + consumed));
            // Limited to what is unread, since a larger step would be an internal error. With
            // chunks of 100 and 50 and steps of 70 and 0, 30 bytes remain after the first round
            // and 80 after the second.
            const std::int32_t take = std::min(c.consumes[step++ % c.consumes.size()], pushed - consumed);
            queue.Consume(take);
            consumed += take;
        }
        // What was not consumed must still be there as one piece. In the case with step 0 that is
        // the whole stream.
        EXPECT_EQ(Unread(queue), std::vector<std::uint8_t>(stream.begin() + consumed, stream.end()));
    }
}

TEST_F(InputQueueTest, FailedJoinOfOwnDataLosesNoInput) {
    // The unread bytes lie in the own block; the join's allocation fails. The queue must stay as it
    // was, and a later push must join everything.
    auto first = CByteBuffer::Create(ByteSequence(0, 100));
    auto second = CByteBuffer::Create(ByteSequence(100, 50));
    auto third = CByteBuffer::Create(ByteSequence(150, 30));
    CCodecContinuousByteInputQueue queue;
    queue.AppendChunk(first.Get());
    queue.Consume(70);
    queue.AppendChunk(second.Get());
    // Leaves 75 of the 80 joined bytes. With the 30 of the third chunk they make 105, too many for
    // the block, so the append has to allocate.
    queue.Consume(5);
    const std::uint8_t* before = UnreadPointer(queue);

    // Set after the chunks are created, so that the next allocation is the one made by the join.
    Qto::FailNthAllocation(1);
    EXPECT_EQ(RaisedBy([&] { queue.AppendChunk(third.Get()); }), Raised::MemoryException);
    Qto::FailNthAllocation(0);
    // The same address shows that the old block is given up after the new one has been obtained,
    // not before.
    EXPECT_EQ(UnreadPointer(queue), before);
    EXPECT_EQ(Unread(queue), ByteSequence(75, 75));
    EXPECT_EQ(third->GetReferenceCount(), 1);

    // The failed append took nothing from the third chunk, so the caller can simply append it
    // again: 75 + 30 = 105 bytes.
    queue.AppendChunk(third.Get());
    EXPECT_EQ(Unread(queue), ByteSequence(75, 105));
}

TEST_F(InputQueueTest, FailedJoinWithAHeldChunkLosesNoInput) {
    auto first = CByteBuffer::Create(ByteSequence(0, 100));
    auto second = CByteBuffer::Create(ByteSequence(100, 50));
    CCodecContinuousByteInputQueue queue;
    queue.AppendChunk(first.Get());
    queue.Consume(70);

    // The queue has no block of its own yet, and joining 30 + 50 bytes needs the first one.
    Qto::FailNthAllocation(1);
    EXPECT_EQ(RaisedBy([&] { queue.AppendChunk(second.Get()); }), Raised::MemoryException);
    Qto::FailNthAllocation(0);
    EXPECT_EQ(UnreadPointer(queue), first->GetBuffer() + 70);
    EXPECT_EQ(first->GetReferenceCount(), 2) << "the chunk stays held";
    EXPECT_EQ(second->GetReferenceCount(), 1);

    queue.AppendChunk(second.Get());
    EXPECT_EQ(Unread(queue), ByteSequence(70, 80));
    // The held chunk is released once its 30 remaining bytes are copied, and not during the failed
    // attempt.
    EXPECT_EQ(first->GetReferenceCount(), 1);
}

// A band that arrives byte by byte: each byte goes into spare room of the own block, which grows by
// half at a time, so the joins take a few dozen blocks for 100,000 bytes instead of one each.
TEST_F(InputQueueTest, SmallChunksAppendIntoSpareRoom) {
    constexpr std::int32_t kBytes = 100000;
    const std::vector<std::uint8_t> bytes = ByteSequence(0, kBytes);
    CCodecContinuousByteInputQueue queue;
    const std::int64_t allocationsBefore = Qto::GetAllocationCount();
    for (std::uint8_t byte : bytes)
        queue.AppendChunk(CByteBuffer::Create(std::vector<std::uint8_t>{byte}).Get());
    // Each chunk takes two blocks of its own (object and bytes); the queue's share is the rest.
    const std::int64_t queueBlocks = Qto::GetAllocationCount() - allocationsBefore - 2 * kBytes;
    // Growing by half from a single byte passes 100,000 after about 29 steps, because 1.5^29 is
    // about 128,000. The limit of 40 leaves room for rounding at small sizes, while a new block
    // per append would need nearly 100,000.
    EXPECT_LT(queueBlocks, 40);
    EXPECT_EQ(Unread(queue), bytes);

    // Read and appended in turn with a few bytes left unread: the consumed bytes make the room.
    const std::int64_t steadyBefore = Qto::GetAllocationCount();
    // Leaves 10 bytes unread. Each round below adds one byte and consumes one, so the unread count
    // returns to 10.
    queue.Consume(kBytes - 10);
    for (std::int32_t i = 0; i < kBytes; ++i) {
        queue.AppendChunk(CByteBuffer::Create(std::vector<std::uint8_t>{bytes[i]}).Get());
        queue.Consume(1);
    }
    // The expected number is exact: two blocks for each chunk and none for the queue, although
    // another 100,000 bytes pass through it.
    EXPECT_EQ(Qto::GetAllocationCount() - steadyBefore, 2 * kBytes) << "the queue took no block";
    // The 10 old bytes went out in the first rounds, so what remains are the last 10 bytes of the
    // second pass.
    std::vector<std::uint8_t> last(bytes.end() - 10, bytes.end());
    EXPECT_EQ(Unread(queue), last);
}

} // namespace
