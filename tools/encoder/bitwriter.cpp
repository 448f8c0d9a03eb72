// The stream bit writer: bits gather in a 64-bit buffer and leave it a 16-bit word at a time.
#include "encoder/bitwriter.h"

#include <stdexcept>
#include <utility>

namespace Pellix {

void CBitWriter::PutBits(std::uint32_t value, std::int32_t count) {
    if (count < 0 || count > 32) throw std::invalid_argument("CBitWriter::PutBits: count outside 0..32");
    if (count == 0) return;
    const std::uint64_t mask = (std::uint64_t(1) << count) - 1;
    m_pending |= (std::uint64_t(value) & mask) << m_pendingCount;
    m_pendingCount += count;
    m_bitCount += count;
    FlushWords();
}

void CBitWriter::PadToWord() {
    if (m_pendingCount == 0) return;
    m_bitCount += 16 - m_pendingCount;
    m_pendingCount = 16;
    FlushWords();
}

std::vector<std::uint8_t> CBitWriter::TakeBytes() {
    PadToWord();
    m_bitCount = 0;
    return std::exchange(m_bytes, {});
}

void CBitWriter::FlushWords() {
    while (m_pendingCount >= 16) {
        m_bytes.push_back(std::uint8_t(m_pending));
        m_bytes.push_back(std::uint8_t(m_pending >> 8));
        m_pending >>= 16;
        m_pendingCount -= 16;
    }
}

} // namespace Pellix
