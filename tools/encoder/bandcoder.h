// Codes a strip band by band from its pixels in the decoder's visiting order: symbols against the
// contexts' leaky predictors, the band's code set, the stream, and the rebuild of the next band's
// codes with the decoder's own RebuildCodeSet, so that both sides derive the same codes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "encoder/bitwriter.h"
#include "huffmancodetable.h"

namespace Pellix {

// A pixel as the decoder visits it: its context (0 to 3) and its level (0 to 63). A junction pixel
// (kJunctionLevel) is the one pixel that the decoder decodes for an empty segment between touching
// runs and then overwrites; it has no level of its own and is sent as symbol 0.
struct CodedPixel {
    std::uint8_t context;
    std::int8_t level;
};
inline constexpr std::int8_t kJunctionLevel = -1;

// Header bytes b0 to b3 of a strip's first band: the predictor levels its code-table block carries.
using HeaderBytes = std::array<std::uint8_t, 4>;

class CBandCoder {
public:
    // Without reference (mode 1) only context 1 is used and only its table is rebuilt.
    // `firstBandHeader`: the first band's header bytes as given (any byte values) instead of chosen.
    explicit CBandCoder(bool withoutReference, std::optional<HeaderBytes> firstBandHeader = std::nullopt)
        : m_withoutReference(withoutReference), m_firstBandHeader(firstBandHeader) {}

    // Appends one band to the data. The first band's codes come from its own statistics by the same
    // rebuild, with header bytes chosen here (the band's mean level per context) unless given at
    // construction; its code-table block is kept for CodeTables(). Every later band uses the codes
    // rebuilt after the band before it.
    void CodeBand(std::span<const CodedPixel> pixels);

    // The first band's code-table block (empty before the first band).
    const std::vector<std::uint8_t>& CodeTables() const { return m_codeTables; }
    std::vector<std::uint8_t> TakeData() { return m_writer.TakeBytes(); }

private:
    void ComputeSymbols(std::span<const CodedPixel> pixels);
    void ChooseFirstBandCodes();
    void WriteSymbols(std::span<const CodedPixel> pixels);

    bool m_withoutReference;
    std::optional<HeaderBytes> m_firstBandHeader;
    bool m_firstBand = true;
    Image::CHuffmanCodeSet m_codes; // the codes of the band being coded (after the first: rebuilt)
    std::int32_t m_counts[Image::kContextCount][Image::kSymbolCount] = {};
    std::uint32_t m_predictors[Image::kContextCount] = {}; // by context
    std::vector<std::uint8_t> m_symbols;                   // the band's symbols in visiting order
    std::vector<std::uint8_t> m_codeTables;
    CBitWriter m_writer;
};

} // namespace Pellix
