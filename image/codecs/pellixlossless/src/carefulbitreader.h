// The bit reader of the careful pixel step: the stream as 16-bit little-endian words, each tested
// against the input's end before it is loaded.
//
// The buffer holds the bits read but not yet consumed, the next one in bit 0, and the bits above the
// count are 0. After every consumption a word is loaded if fewer than 16 bits are left and a whole
// word remains, so the buffer holds at most 31 bits, and at least 16 while input remains: enough for
// any codeword. Its state after any stretch of pixels is fixed by the bits consumed since the band's
// first byte (Position), as the fast reader's is (fastbitreader.h), which is how a band hands over
// from one reader to the other.
#pragma once

#include <algorithm>
#include <cstdint>

namespace Image {

class CCarefulBitReader {
public:
    static constexpr std::uint32_t kWordBits = 16;

    CCarefulBitReader() noexcept = default;
    // As it stands after `position` bits of the `length` bytes (even) at `input`: it has loaded the words
    // up to and including the one after the partly used word (the partly used word itself when none
    // is partly used), or all words. `finished`: the input offered is all there will ever be.
    CCarefulBitReader(const std::uint8_t* input, std::int32_t length, std::int64_t position,
                      bool finished) noexcept
        : m_input(input), m_end(input + length), m_finished(finished) {
        const std::int64_t words = length / 2;
        const std::int64_t loaded = std::min((position + kWordBits - 1) / kWordBits + 1, words);
        const std::int64_t partWord = position / kWordBits;
        m_read = input + 2 * loaded;
        if (partWord >= loaded) return;
        const auto used = static_cast<std::uint32_t>(position % kWordBits);
        m_buffer = Word(input + 2 * partWord) >> used;
        m_count = kWordBits - used;
        if (partWord + 1 < loaded) {
            m_buffer |= Word(input + 2 * partWord + 2) << m_count;
            m_count += kWordBits;
        }
    }

    // The buffer: the next bits of the stream from bit 0, valid up to Count(), 0 above.
    std::uint32_t Bits() const noexcept { return m_buffer; }
    std::uint32_t Count() const noexcept { return m_count; }
    // Consumes `bits`, at most Count(), and loads the next word when fewer than 16 bits are left.
    void Consume(std::uint32_t bits) noexcept {
        m_buffer >>= bits;
        m_count -= bits;
        if (m_count < kWordBits && m_end - m_read >= 2) {
            m_buffer |= Word(m_read) << m_count;
            m_read += 2;
            m_count += kWordBits;
        }
    }
    // Bits consumed since the input's first byte.
    std::int64_t Position() const noexcept { return (m_read - m_input) * std::int64_t{8} - m_count; }
    bool UsedUp() const noexcept { return m_read >= m_end && m_count == 0; }
    // Whether a lookup that bits past the input would change is corrupt data (no more input will come)
    // instead of too little input.
    bool InputFinished() const noexcept { return m_finished; }
    // The bytes a band that ends here takes: a last word loaded but not touched is given back, and the
    // rest of a partly used word is dropped, so the count is even and the next band starts at the next
    // word.
    std::int32_t ConsumedBytes() const noexcept {
        return static_cast<std::int32_t>(m_read - m_input) - (m_count >= kWordBits ? 2 : 0);
    }

private:
    static std::uint32_t Word(const std::uint8_t* bytes) noexcept {
        return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8);
    }

    std::uint32_t m_buffer = 0;
    std::uint32_t m_count = 0;
    const std::uint8_t* m_read = nullptr;
    const std::uint8_t* m_input = nullptr;
    const std::uint8_t* m_end = nullptr;
    bool m_finished = false;
};

} // namespace Image
