// Code tables and the parse of the stored code-table block: four header bytes, then four bit-packed
// sections (tables 0, 2, 1, 3) of 65 fields each, every number most significant bit first.
#include "huffmancodetable.h"

#include <algorithm>
#include <iterator>

namespace Image {

void CHuffmanEncodeTable::Clear() noexcept {
    escape = CHuffmanCode{};
    std::fill(std::begin(entries), std::end(entries), CHuffmanCode{});
}

namespace {

constexpr std::int32_t kHeaderSize = 8; // the block length L and the header bytes b0 to b3
constexpr std::int32_t kLengthFieldBits = 5;
constexpr std::int32_t kSectionOrder[kContextCount] = {0, 2, 1, 3};

// Reads bits most significant first from [next, end); takes a byte only when a bit of it is needed.
class CBlockBitReader {
public:
    CBlockBitReader(const std::uint8_t* next, const std::uint8_t* end) noexcept : m_next(next), m_end(end) {}

    // False when the block ends before `count` bits.
    bool Read(std::int32_t count, std::uint32_t& value) noexcept {
        value = 0;
        for (std::int32_t i = 0; i < count; ++i) {
            if (m_bitsLeft == 0) {
                if (m_next == m_end) return false;
                m_byte = *m_next++;
                m_bitsLeft = 8;
            }
            --m_bitsLeft;
            value = (value << 1) | ((m_byte >> m_bitsLeft) & 1u);
        }
        return true;
    }
    // Drops the padding bits of the byte in hand: the next section starts with a fresh byte.
    void SkipToByte() noexcept { m_bitsLeft = 0; }

private:
    const std::uint8_t* m_next;
    const std::uint8_t* m_end;
    std::uint32_t m_byte = 0;
    std::int32_t m_bitsLeft = 0;
};

bool ReadField(CBlockBitReader& reader, CHuffmanCode& field) noexcept {
    std::uint32_t length = 0;
    std::uint32_t code = 0;
    if (!reader.Read(kLengthFieldBits, length) || length > kMaxCodeLength) return false;
    if (!reader.Read(static_cast<std::int32_t>(length), code)) return false;
    field.code = static_cast<std::uint16_t>(code);
    field.length = static_cast<std::uint8_t>(length);
    return true;
}

bool ReadSection(CBlockBitReader& reader, CHuffmanEncodeTable& table) noexcept {
    table.Clear();
    reader.SkipToByte();
    if (!ReadField(reader, table.escape)) return false;
    for (CHuffmanCode& entry : table.entries) {
        if (!ReadField(reader, entry)) return false;
    }
    return true;
}

std::int32_t ReadInt32LittleEndian(const std::uint8_t* bytes) noexcept {
    std::uint32_t value =
        bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    return static_cast<std::int32_t>(value);
}

} // namespace

bool ParseCodeTables(const std::uint8_t* block, std::int32_t byteCount, CHuffmanCodeSet& set) {
    if (block == nullptr || byteCount < kHeaderSize) return false;
    // Nothing at or beyond the stored length or the bytes actually held is read, whichever ends first.
    const std::int32_t limit = std::min(ReadInt32LittleEndian(block), byteCount);
    if (limit < kHeaderSize) return false; // no byte is left for the first section
    std::copy(block + 4, block + kHeaderSize, set.headerBytes);

    CBlockBitReader reader(block + kHeaderSize, block + limit);
    for (std::int32_t context : kSectionOrder) {
        if (!ReadSection(reader, set.tables[context])) return false;
    }
    return true; // bytes after the last section, up to the stored length, are ignored
}

} // namespace Image
