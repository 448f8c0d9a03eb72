// The serial floor's loops.
#include "serialfloor.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "huffmandecodetable.h"
#include "leveltables.h"
#include "pellixlossless/pellixformat.h"
#include "pixelclasses.h"

namespace Bench {

namespace {

// Bytes of zeros after the data: the 64-bit reader loads 8 bytes at a time, up to 7 beyond its bits.
constexpr std::size_t kTailBytes = 16;

// memcpy permits any alignment of p. The swap on big-endian machines makes p[0] the lowest byte
// everywhere, as the readers take bits from the low end: bytes 01 02 followed by zeros load as
// 0x0201.
inline std::uint64_t LoadLittleEndian64(const std::uint8_t* p) noexcept {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
    return value;
}

// The format's reader: at least 16 valid bits after every consumption.
struct Bits32 {
    std::uint32_t buffer;
    std::uint32_t count = 16;
    const std::uint8_t* read;

    // The first two bytes supply the 16 bits that count starts with.
    explicit Bits32(const std::uint8_t* data) noexcept
        : buffer(static_cast<std::uint32_t>(data[0] | data[1] << 8)), read(data + 2) {}
    // Empty because Consume already refills; it exists so that FloorPixel can drive either reader.
    void Prepare() noexcept {}
    std::uint32_t Peek() const noexcept { return buffer; }
    // bits must not exceed count, and 16 is always available. With count 18, consuming 5 leaves
    // 13, so the next two bytes go in at bit 13 and count becomes 29. The highest count after a
    // refill is 15 + 16 = 31, which fits the buffer.
    void Consume(std::uint32_t bits) noexcept {
        buffer >>= bits;
        count -= bits;
        if (count < 16) {
            buffer |= static_cast<std::uint32_t>(read[0] | read[1] << 8) << count;
            read += 2;
            count += 16;
        }
    }
};

// Topped up to 56 to 63 bits before every pixel, which needs at most 22; the bits above the count
// always equal the stream from `read` on, so the OR of a reload changes nothing there.
struct Bits64 {
    std::uint64_t buffer = 0;
    std::uint32_t count = 0;
    const std::uint8_t* read;

    explicit Bits64(const std::uint8_t* data) noexcept : read(data) {}
    void Prepare() noexcept {
        // Loads eight bytes but advances only past the whole bytes that fit. With count 43, (63 -
        // 43) >> 3 is 2 bytes, and 43 | 56 is 59, which is 43 + 16. The part of a byte that lands
        // above bit 59 is loaded again next time with the same values. count must be below 64 on
        // entry, which Consume preserves.
        buffer |= LoadLittleEndian64(read) << count;
        read += (63 - count) >> 3;
        count |= 56;
    }
    std::uint32_t Peek() const noexcept { return static_cast<std::uint32_t>(buffer); }
    // No refill here: Prepare has to be called before each pixel, and its bits must last through
    // the code and any escape.
    void Consume(std::uint32_t bits) noexcept {
        buffer >>= bits;
        count -= bits;
    }
};

// One context's tables and predictor during a band.
struct ContextState {
    const Image::CHuffmanDecodeTable* table;
    const Image::CLookupEntry* primary;
    std::uint32_t escape;
    std::uint32_t predictor;
    std::int32_t* counts;
};

// Decodes one pixel: look up the code, resolve an escape, count the symbol, then turn predictor
// and symbol into a level. Shift is a template argument, so each use compiles with its shift as a
// constant.
template <std::uint32_t Shift, class Bits>
[[gnu::always_inline]] inline std::uint8_t FloorPixel(Bits& bits, ContextState& context,
                                                      const std::uint8_t* levels) noexcept {
    bits.Prepare();
    Image::CLookupEntry entry = context.primary[bits.Peek() & 0xFF];
    // A length above kIndexBits marks a code too long for the first lookup; value then selects a
    // secondary table, indexed by the next eight bits. Nothing has been consumed yet, so the
    // secondary entry's length must cover the whole code, its first eight bits included.
    if (entry.length > Image::CHuffmanDecodeTable::kIndexBits) [[unlikely]]
        entry = context.table->Secondary(entry.value)[(bits.Peek() >> 8) & 0xFF];
    bits.Consume(entry.length);
    std::uint32_t symbol = entry.value;
    // The escape code is followed by the symbol itself as plain bits. They can be peeked only
    // after the escape code has been consumed.
    if (symbol == context.escape) [[unlikely]] {
        symbol = bits.Peek() & (Image::kSymbolCount - 1);
        bits.Consume(Image::kEscapeBits);
    }
    ++context.counts[symbol];
    return levels[Image::NextLevel<Shift>(context.predictor, symbol)];
}

// A stretch of one context in a band, at `offset` from the band's first byte; a junction of touching
// runs is a stretch of one pixel that the next one overwrites, as in the decoder.
struct FloorSegment {
    std::uint32_t offset;
    std::uint32_t count;
    std::uint8_t context;
};

// The view borrows the vector's storage and is valid only while the list is alive and unchanged.
Image::CRunListView ViewOf(const std::vector<std::int32_t>& list) {
    return Image::CRunListView{list.data(), list.data() + list.size()};
}

} // namespace

// Any value other than Bits32Refill16 is named as the 64-bit reader, the same choice Run makes.
const char* FloorReaderName(FloorReader reader) {
    return reader == FloorReader::Bits32Refill16 ? "32-bit buffer, 16-bit refill"
                                                 : "64-bit buffer, 8-byte refill";
}

// Everything a run needs for one band, prepared in the constructor so that running only decodes.
// data points into the floor's m_data.
struct CSerialFloor::Band {
    const std::uint8_t* data = nullptr;
    std::int32_t firstRow = 0;
    std::int32_t pixels = 0;
    std::uint32_t seeds[Image::kContextCount] = {};
    Image::CHuffmanDecodeTable tables[Image::kContextCount];
    std::vector<FloorSegment> segments; // mode 0 only
};

CSerialFloor::CSerialFloor(const BenchImage& image, const EncodedImage& encoded,
                           const std::vector<BandRecord>& bands)
    : m_width(image.width), m_withoutReference(encoded.mode == 1),
      m_output(static_cast<std::size_t>(image.PixelCount())) {
    m_data = encoded.strip.data;
    // The padding must be added before the bands take pointers into m_data, because a resize may
    // move the storage.
    m_data.resize(m_data.size() + kTailBytes, 0);
    Image::CPixelClasses classes(image.width);
    std::vector<std::uint8_t> rowPositions(static_cast<std::size_t>(image.width)); // segments point here
    for (const BandRecord& record : bands) {
        auto band = std::make_unique<Band>();
        band->data = m_data.data() + record.dataOffset;
        band->firstRow = record.firstRow;
        band->pixels = record.rows * image.width;
        const std::uint8_t* header = record.codes.headerBytes;
        const std::uint32_t seeds[Image::kContextCount] = {header[0] * 4u, header[1] * 4u, header[0] * 128u,
                                                           header[3] * 128u};
        std::memcpy(band->seeds, seeds, sizeof seeds);
        for (std::int32_t k = 0; k < Image::kContextCount; ++k) {
            // Without a reference there is a single context, number 1, and RunBandWithoutReference
            // uses only that table.
            if (m_withoutReference && k != 1) continue;
            if (!band->tables[k].Build(record.codes.tables[k]))
                throw std::runtime_error("serial floor: a recorded code table does not build");
        }
        for (std::int32_t y = record.firstRow; !m_withoutReference && y < record.firstRow + record.rows;
             ++y) {
            // Neighbours are looked up in the whole image, not the band: a band's first row still
            // sees the last row of the band above. Only the image's top and bottom rows get an
            // empty view.
            const auto above = y > 0 ? ViewOf(image.runLists[y - 1]) : Image::CRunListView{};
            const auto below = y + 1 < image.height ? ViewOf(image.runLists[y + 1]) : Image::CRunListView{};
            classes.ClassifyRow(ViewOf(image.runLists[y]), above, below, rowPositions.data());
            const std::uint32_t rowOffset = static_cast<std::uint32_t>(y - record.firstRow) * image.width;
            // The segment list ends with an entry whose first is null.
            for (const Image::CSegment* s = classes.Segments(); s->first != nullptr; ++s) {
                // The pointers into rowPositions serve only as positions: subtracting its start
                // gives the column. In an image 640 wide, column 12 of the band's fourth row
                // becomes offset 3 × 640 + 12 = 1932.
                const auto first = static_cast<std::uint32_t>(s->first - rowPositions.data());
                const auto count = static_cast<std::uint32_t>(s->end - s->first);
                // An empty segment is kept as one pixel because a symbol for it has to be taken
                // from the stream; dropping it would put every later pixel out of step.
                band->segments.push_back(
                    {rowOffset + first, count == 0 ? 1u : count, static_cast<std::uint8_t>(s->Context())});
            }
        }
        m_bands.push_back(std::move(band));
    }
}

// Defined here, where Band is complete, as destroying the owned bands requires.
CSerialFloor::~CSerialFloor() = default;

template <class Bits> void CSerialFloor::RunBandWithoutReference(const Band& band, std::uint8_t* out) {
    std::int32_t counts[Image::kSymbolCount] = {};
    const Image::CHuffmanDecodeTable& table = band.tables[1];
    ContextState context{&table, table.Primary(), table.EscapeSymbol(), band.seeds[1], counts};
    const std::uint8_t* levels = Image::kLevelTableWithoutReference.data();
    Bits bits(band.data);
    for (std::int32_t i = 0; i < band.pixels; ++i) out[i] = FloorPixel<2>(bits, context, levels);
    asm volatile("" : : "r"(counts) : "memory"); // the counts are work the decoder does too: keep them
}

// The four contexts have their own tables, predictors and counts but share one bit reader. The
// segments must therefore be decoded in stored order, row by row and left to right.
template <class Bits> void CSerialFloor::RunBandWithReference(const Band& band, std::uint8_t* out) {
    std::int32_t counts[Image::kContextCount][Image::kSymbolCount] = {};
    ContextState contexts[Image::kContextCount];
    for (std::int32_t k = 0; k < Image::kContextCount; ++k) {
        const Image::CHuffmanDecodeTable& table = band.tables[k];
        contexts[k] = ContextState{&table, table.Primary(), table.EscapeSymbol(), band.seeds[k], counts[k]};
    }
    const std::uint8_t* levels = Image::kLevelTableWithReference.data();
    Bits bits(band.data);
    for (const FloorSegment& segment : band.segments) {
        std::uint8_t* first = out + segment.offset;
        std::uint8_t* end = first + segment.count;
        // The context is chosen once per segment, outside the pixel loop. Contexts 0 and 1 use
        // shift 2, the other two shift 7, in line with seeds scaled by 4 and by 128.
        switch (segment.context) {
        case 0:
            for (std::uint8_t* p = first; p != end; ++p) *p = FloorPixel<2>(bits, contexts[0], levels);
            break;
        case 1:
            for (std::uint8_t* p = first; p != end; ++p) *p = FloorPixel<2>(bits, contexts[1], levels);
            break;
        case 2:
            for (std::uint8_t* p = first; p != end; ++p) *p = FloorPixel<7>(bits, contexts[2], levels);
            break;
        default:
            for (std::uint8_t* p = first; p != end; ++p) *p = FloorPixel<7>(bits, contexts[3], levels);
            break;
        }
    }
    // Handing the array's address to an opaque statement that may read memory stops the compiler
    // from dropping the increments as unused.
    asm volatile("" : : "r"(counts) : "memory");
}

template <class Bits> void CSerialFloor::RunBands() {
    for (const auto& band : m_bands) {
        // Segment offsets and pixel indices count from the band's first row, so the output pointer
        // is moved there first.
        std::uint8_t* out = m_output.data() + std::size_t(band->firstRow) * m_width;
        if (m_withoutReference)
            RunBandWithoutReference<Bits>(*band, out);
        else
            RunBandWithReference<Bits>(*band, out);
    }
}

// The reader is picked once per run, so no pixel pays for the choice and each reader gets its own
// compiled loops. Every run decodes all bands again into the same output.
void CSerialFloor::Run(FloorReader reader) {
    if (reader == FloorReader::Bits32Refill16)
        RunBands<Bits32>();
    else
        RunBands<Bits64>();
}

} // namespace Bench
