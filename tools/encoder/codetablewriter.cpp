// The code-table block writer: a most-significant-bit-first packer, section sizes and the fitting of
// oversized sets into the block limit.
#include "encoder/codetablewriter.h"

#include <stdexcept>

namespace Pellix {
namespace {

constexpr std::int32_t kHeaderBytes = 8; // the length L and header bytes b0 to b3
constexpr std::int32_t kLengthFieldBits = 5;
constexpr std::int32_t kSectionOrder[Image::kContextCount] = {0, 2, 1, 3};

// Appends numbers most significant bit first, as the block stores them.
class CBlockBitPacker {
public:
    explicit CBlockBitPacker(std::vector<std::uint8_t>& out) : m_out(out) {}

    void Put(std::uint32_t value, std::int32_t count) {
        for (std::int32_t i = count - 1; i >= 0; --i) {
            if (m_bitsInByte == 0) m_out.push_back(0);
            if ((value >> i) & 1u) m_out.back() |= std::uint8_t(0x80u >> m_bitsInByte);
            m_bitsInByte = (m_bitsInByte + 1) % 8;
        }
    }
    // The section's last byte keeps zero padding; the next section starts a byte of its own.
    void EndSection() { m_bitsInByte = 0; }

private:
    std::vector<std::uint8_t>& m_out;
    std::int32_t m_bitsInByte = 0;
};

void CheckEntry(Image::CHuffmanCode entry) {
    if (entry.length > Image::kMaxCodeLength)
        throw std::invalid_argument("code-table writer: code longer than 16 bits");
    if (std::uint32_t(entry.code) >> entry.length != 0) {
        throw std::invalid_argument("code-table writer: code value does not fit its length");
    }
}

void PutSection(CBlockBitPacker& packer, const Image::CHuffmanEncodeTable& table) {
    auto putField = [&packer](Image::CHuffmanCode entry) {
        CheckEntry(entry);
        packer.Put(entry.length, kLengthFieldBits);
        packer.Put(entry.code, entry.length);
    };
    putField(table.escape);
    for (const Image::CHuffmanCode& entry : table.entries) putField(entry);
    packer.EndSection();
}

std::int32_t BlockBytes(const Image::CHuffmanCodeSet& set) {
    std::int32_t bytes = kHeaderBytes;
    for (const Image::CHuffmanEncodeTable& table : set.tables) bytes += CodeTableSectionBytes(table);
    return bytes;
}

// Replaces the table with the largest section that the fixed code would shrink; false if none.
bool ShrinkLargestTable(Image::CHuffmanCodeSet& set) {
    const std::int32_t fixedBytes = CodeTableSectionBytes(FixedSixBitTable());
    std::int32_t largest = -1;
    for (std::int32_t k : kSectionOrder) {
        const std::int32_t bytes = CodeTableSectionBytes(set.tables[k]);
        if (bytes > fixedBytes && (largest < 0 || bytes > CodeTableSectionBytes(set.tables[largest])))
            largest = k;
    }
    if (largest < 0) return false;
    set.tables[largest] = FixedSixBitTable();
    return true;
}

} // namespace

std::int32_t CodeTableSectionBytes(const Image::CHuffmanEncodeTable& table) {
    std::int32_t bits = kLengthFieldBits + table.escape.length;
    for (const Image::CHuffmanCode& entry : table.entries) bits += kLengthFieldBits + entry.length;
    return (bits + 7) / 8;
}

Image::CHuffmanEncodeTable FixedSixBitTable() {
    Image::CHuffmanEncodeTable table;
    for (std::int32_t s = 0; s < Image::kSymbolCount; ++s) table.entries[s] = {std::uint16_t(s), 6};
    return table;
}

std::vector<std::uint8_t> WriteCodeTables(Image::CHuffmanCodeSet& set) {
    while (BlockBytes(set) > kCodeTableBlockLimit) {
        if (!ShrinkLargestTable(set))
            throw std::logic_error("code-table writer: block cannot be made to fit");
    }
    std::vector<std::uint8_t> block(kHeaderBytes, 0);
    CBlockBitPacker packer(block);
    for (std::int32_t k : kSectionOrder) PutSection(packer, set.tables[k]);
    const std::uint32_t length = std::uint32_t(block.size());
    for (std::int32_t i = 0; i < 4; ++i) block[i] = std::uint8_t(length >> (8 * i));
    for (std::int32_t k = 0; k < Image::kContextCount; ++k) block[4 + k] = set.headerBytes[k];
    return block;
}

} // namespace Pellix
