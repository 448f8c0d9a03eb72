// The bit reader of the fast pixel loops: a whole machine word of stream bits, topped up with one
// unaligned load where no input end is near, and the count of pixels that may run before one is.
//
// The stream is the same as the careful reader's (carefulbitreader.h): bits from bit 0 of each byte
// up, the next bit to consume in bit 0 of the buffer. Only the bookkeeping differs. This reader tops
// the buffer up by whole bytes, so its state after any stretch of pixels is fixed by one number, the
// bits consumed since the band's first byte (Position); the careful reader's state follows from the
// same number (its constructor), which is how a band hands over from one to the other, and why both
// give the same consumed count at the band's end.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "pellixlossless/pellixformat.h"

namespace Image {

// sizeof(Word) bytes, the first in bits 0 to 7.
template <class Word> inline Word LoadLittleEndian(const std::uint8_t* bytes) noexcept {
    Word value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, bytes, sizeof value);
    } else {
        for (std::size_t i = 0; i < sizeof value; ++i) value |= Word{bytes[i]} << (8 * i);
    }
    return value;
}

template <class Word> class CFastBitReader {
    static_assert(std::is_same_v<Word, std::uint64_t> || std::is_same_v<Word, std::uint32_t>);

public:
    static constexpr std::uint32_t kWordBits = sizeof(Word) * 8;
    // A refill adds whole bytes while one more fits, so it leaves kWordBits - 8 to kWordBits - 1 bits.
    static constexpr std::uint32_t kBitsAfterRefill = kWordBits - 8;
    // Pixels that always fit in the bits of one refill: 2 with a 64-bit word, 1 with a 32-bit one.
    static constexpr std::uint32_t kPixelsPerRefill = kBitsAfterRefill / kMaxPixelBits;
    static_assert(kPixelsPerRefill >= 1);
    // A refill reads sizeof(Word) bytes from the first byte not yet in the buffer, which lies at most
    // kWordBits - 1 bits past the position (the bits still in the buffer). So a refill at position B
    // stays inside input of T bits when B + (kWordBits - 1) + kWordBits <= T.
    static constexpr std::int64_t kRefillReachBits = 2 * kWordBits - 1;
    // Counts and shifts are taken modulo the word width (see Consume).
    static constexpr std::uint32_t kCountMask = kWordBits - 1;

    // Pixels that may run, each refilling once before it, from a position with `remainingBits` of
    // input after it: the refill before the n-th of them happens at most (n - 1) × 22 bits on.
    static constexpr std::int64_t SafePixels(std::int64_t remainingBits) noexcept {
        return remainingBits < kRefillReachBits ? 0 : (remainingBits - kRefillReachBits) / kMaxPixelBits + 1;
    }

    CFastBitReader() noexcept = default;
    // At `position` bits after `input`, which must leave room for a refill (SafePixels >= 1).
    CFastBitReader(const std::uint8_t* input, std::int64_t position) noexcept
        : m_read(input + position / 8), m_input(input) {
        Refill();
        Consume(static_cast<std::uint32_t>(position % 8));
    }

    // Tops the buffer up to kBitsAfterRefill or more. The bits above the count already hold the
    // stream's next bits or zeros, so OR-ing the same stream bits over them changes nothing.
    void Refill() noexcept {
        m_buffer |= LoadLittleEndian<Word>(m_read) << (m_count & kCountMask);
        m_read += (kCountMask - (m_count & kCountMask)) >> 3;
        m_count |= kBitsAfterRefill;
    }
    // The buffer: the next bits of the stream from bit 0, valid up to Count().
    Word Bits() const noexcept { return m_buffer; }
    std::uint32_t Count() const noexcept { return m_count & kCountMask; }
    // Consumes `length` modulo the word width, so that a decode table entry can be given as it stands,
    // its length in the low bits and its flags and symbol above them: masking the length out would add
    // a step to the serial chain of every pixel. The count is kept modulo the word width alike.
    void Consume(std::uint32_t length) noexcept {
        m_buffer >>= length & kCountMask;
        m_count -= length;
    }
    // The first byte whose bits are not in the buffer yet: the stream goes on there after Count() bits.
    const std::uint8_t* NextByte() const noexcept { return m_read; }
    // Skips `bytes` whole bytes from NextByte(), the buffer's valid bits staying before them. The bits
    // above the count, copies of the bytes skipped, are cleared, so that the next refill puts the bytes
    // after those there.
    void SkipBytes(std::size_t bytes) noexcept {
        m_read += bytes;
        m_buffer &= ~(~Word{0} << Count());
    }
    // Bits consumed since the input's first byte.
    std::int64_t Position() const noexcept { return (m_read - m_input) * std::int64_t{8} - Count(); }

private:
    Word m_buffer = 0;
    std::uint32_t m_count = 0; // the valid bits, modulo the word width
    const std::uint8_t* m_read = nullptr;
    const std::uint8_t* m_input = nullptr;
};

// The word of the fast reader, chosen per target by measurement: 64 bits where registers are that
// wide; the 32-bit build's 64-bit shifts take several instructions, so it reads 32 bits.
using FastBitWord = std::conditional_t<sizeof(void*) >= 8, std::uint64_t, std::uint32_t>;
using CFastReader = CFastBitReader<FastBitWord>;

} // namespace Image
