// CRC-32C, so that checking a strip costs little beside decoding it: the processor's own CRC-32C
// instruction where it has one (x86 with SSE 4.2), else eight bytes a step through eight tables
// (slicing by 8).
#include "formats/crc32c.h"

#include <array>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <nmmintrin.h>
#define PELLIX_CRC32C_X86 1
#endif

namespace Pellix {
namespace {

// The polynomial is bit-reversed because the register shifts right, lowest bit first; both table
// and instruction paths work in that order.
constexpr std::uint32_t kPolynomial = 0x82F63B78u;

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// tables[0][b] is the register after byte b enters a zero register, and tables[k][b] is the same
// after k further zero bytes. A byte with k bytes behind it in an eight-byte step can therefore be
// looked up directly in tables[k].
constexpr Tables MakeTables() {
    Tables tables{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? kPolynomial : 0u);
        tables[0][byte] = crc;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t byte = 0; byte < 256; ++byte)
            tables[k][byte] = (tables[k - 1][byte] >> 8) ^ tables[0][tables[k - 1][byte] & 0xFFu];
    return tables;
}

constexpr Tables kTables = MakeTables();

// Both take and give the register's value, the complement of the CRC.
std::uint32_t TableCrc(const std::uint8_t* p, std::size_t left, std::uint32_t crc) noexcept {
    for (; left >= 8; left -= 8, p += 8) {
        // The register reaches just the first four bytes, so it is folded into those. p[0] has
        // seven bytes after it and goes to kTables[7], p[7] has none and goes to kTables[0].
        const std::uint32_t low = crc ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                         std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
        crc = kTables[7][low & 0xFFu] ^ kTables[6][(low >> 8) & 0xFFu] ^ kTables[5][(low >> 16) & 0xFFu] ^
              kTables[4][low >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
              kTables[0][p[7]];
    }
    for (; left > 0; --left, ++p) crc = (crc >> 8) ^ kTables[0][(crc ^ *p) & 0xFFu];
    return crc;
}

#if defined(PELLIX_CRC32C_X86)
// The target attribute enables SSE 4.2 for this function alone, so it may be called only once
// HasCrcInstruction() has returned true.
__attribute__((target("sse4.2"))) std::uint32_t InstructionCrc(const std::uint8_t* p, std::size_t left,
                                                               std::uint32_t crc) noexcept {
#if defined(__x86_64__)
    std::uint64_t wide = crc;
    for (; left >= 8; left -= 8, p += 8) {
        std::uint64_t word;
        // memcpy allows any alignment of p.
        std::memcpy(&word, p, 8);
        wide = _mm_crc32_u64(wide, word);
    }
    // The instruction leaves the upper 32 bits zero, so the cast loses nothing.
    crc = static_cast<std::uint32_t>(wide);
#endif
    for (; left >= 4; left -= 4, p += 4) {
        std::uint32_t word;
        std::memcpy(&word, p, 4);
        crc = _mm_crc32_u32(crc, word);
    }
    for (; left > 0; --left, ++p) crc = _mm_crc32_u8(crc, *p);
    return crc;
}

bool HasCrcInstruction() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2");
}
#endif

} // namespace

std::uint32_t Crc32c(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
#if defined(PELLIX_CRC32C_X86)
    // The processor is asked once, on the first call.
    static const bool instruction = HasCrcInstruction();
    if (instruction) return ~InstructionCrc(bytes.data(), bytes.size(), ~crc);
#endif
    // Complementing on entry and exit lets calls chain: a `crc` of 0 starts the register at
    // 0xFFFFFFFF, and empty input returns `crc` unchanged.
    return ~TableCrc(bytes.data(), bytes.size(), ~crc);
}

} // namespace Pellix
