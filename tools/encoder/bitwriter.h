// The compressed stream as the decoder's bit reader consumes it: 16-bit little-endian words filled from
// bit 0, codewords sent bit 0 first, each band padded to a whole word.
#pragma once

#include <cstdint>
#include <vector>

#include "huffmancodetable.h"

namespace Pellix {

class CBitWriter {
public:
    // Appends the low `count` bits of `value` (0 to 32), bit 0 first.
    void PutBits(std::uint32_t value, std::int32_t count);
    // A code entry of length n goes out as n bits, bit 0 of the code first.
    void PutCode(Image::CHuffmanCode code) { PutBits(code.code, code.length); }
    // Ends a band: the rest of the current word is zero padding, so the next band starts on a word.
    void PadToWord();

    // Bits put so far, padding included.
    std::int64_t BitCount() const { return m_bitCount; }
    // The words completed so far; after PadToWord every bit put is in them.
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    std::vector<std::uint8_t> TakeBytes();

private:
    void FlushWords();

    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_pending = 0; // bits not yet in a whole word, the next stream bit in bit 0
    std::int32_t m_pendingCount = 0;
    std::int64_t m_bitCount = 0;
};

} // namespace Pellix
