// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, initial and final value 0xFFFFFFFF), the
// check the PLX container keeps of each strip and of the reference image.
#pragma once

#include <cstdint>
#include <span>

namespace Pellix {

// The CRC of `bytes`; `crc` continues one over earlier bytes (Crc32c(b, Crc32c(a)) covers a then b).
std::uint32_t Crc32c(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

} // namespace Pellix
