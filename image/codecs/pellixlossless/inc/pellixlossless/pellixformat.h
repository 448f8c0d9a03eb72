// The PellixLossless format's fixed numbers and its predictor step: one home for the decoder, the
// encoder, the tools, the benchmark and the tests.
#pragma once

#include <cstdint>

namespace Image {

inline constexpr std::int32_t kSymbolCount = 64; // 6-bit symbols: level differences modulo 64
inline constexpr std::int32_t kContextCount = 4; // 0 run interior, 1 gap interior, 2 run edge, 3 gap edge
inline constexpr std::int32_t kMaxCodeLength = 16;
inline constexpr std::uint32_t kEscapeBits = 6;    // an escaped symbol follows its escape code raw
inline constexpr std::int32_t kShortestEscape = 9; // the escape code is never found by a primary lookup
inline constexpr std::int32_t kBandRows = 32;      // the codes adapt after every band of this many rows
// Level shift of context k: the predicted level is P_k >> shift. Interior contexts (0, 1) hold about 4
// times their recent levels and follow the data quickly, edge contexts (2, 3) 128 times, slowly.
inline constexpr std::uint32_t kLevelShift[kContextCount] = {2, 2, 7, 7};
// Columns of reference runs are 16-bit numbers and 32767 starts the end mark: the widest mode-0 row.
inline constexpr std::int32_t kMaxWidthWithReference = 32767;
// The most bits one pixel takes: the longest codeword and the escape's raw symbol.
inline constexpr std::uint32_t kMaxPixelBits = kMaxCodeLength + kEscapeBits;

// The level of a pixel coded as `symbol`, and the predictor's step: predicted = P >> shift,
// level = (symbol + predicted) mod 64, P becomes P - predicted + level.
[[gnu::always_inline]] inline std::uint32_t NextLevel(std::uint32_t& predictor, std::uint32_t symbol,
                                                      std::uint32_t shift) noexcept {
    const std::uint32_t predicted = predictor >> shift;
    const std::uint32_t level = (symbol + predicted) & (kSymbolCount - 1);
    predictor = predictor - predicted + level;
    return level;
}

template <std::uint32_t Shift>
[[gnu::always_inline]] inline std::uint32_t NextLevel(std::uint32_t& predictor,
                                                      std::uint32_t symbol) noexcept {
    return NextLevel(predictor, symbol, Shift);
}

// The symbol that codes `level` against `predictor` (the inverse of NextLevel's level).
inline std::uint32_t SymbolFor(std::uint32_t predictor, std::uint32_t level, std::uint32_t shift) noexcept {
    return (level - (predictor >> shift)) & (kSymbolCount - 1);
}

} // namespace Image
