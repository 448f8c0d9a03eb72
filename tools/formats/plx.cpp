// PLX reader and writer: a little-endian cursor over the bytes, the strip geometry rules shared by
// both directions, and the serialisation.
#include "formats/plx.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "formats/crc32c.h"

namespace Pellix {
namespace {

// The magics are four characters without a terminating zero, so they must be compared and copied
// by length, not as strings.
constexpr char kMagicVersion1[4] = {'P', 'L', 'X', '1'};
constexpr char kMagicVersion2[4] = {'P', 'L', 'X', '2'};
// Sizes are stored unsigned, but the limit is that of a signed 32-bit number, so a width or height
// that passes also fits std::int32_t.
constexpr std::uint32_t kMaxDimension = std::uint32_t(std::numeric_limits<std::int32_t>::max());

[[noreturn]] void Fail(const std::string& message) {
    throw FormatError("PLX: " + message);
}

std::string StripName(std::size_t index) {
    return "strip " + std::to_string(index);
}

// Assembling the value from single bytes makes it independent of the machine's byte order and of
// the alignment of p. The caller must guarantee four readable bytes.
std::uint32_t LoadU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// Reads the container front to back; running out of bytes is a truncated file.
class CCursor {
public:
    explicit CCursor(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::size_t Remaining() const { return m_bytes.size() - m_position; }

    std::span<const std::uint8_t> Take(std::size_t count, const std::string& what) {
        // Comparing against what is left, rather than adding count to the position, cannot
        // overflow however large a length the file claims. It also keeps m_position within the
        // data, so Remaining() never wraps.
        if (Remaining() < count) {
            Fail("truncated file: " + what + " needs " + std::to_string(count) + " bytes, " +
                 std::to_string(Remaining()) + " left");
        }
        // The result is a view into the file's bytes; nothing is copied.
        std::span<const std::uint8_t> taken = m_bytes.subspan(m_position, count);
        m_position += count;
        return taken;
    }

    std::uint32_t TakeU32(const std::string& what) { return LoadU32(Take(4, what).data()); }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_position = 0;
};

void CheckBlockLength(std::uint64_t length, const std::string& strip) {
    // The length is 64 bits wide so that Validate can pass a vector's size without cutting it down
    // first.
    if (length < std::uint64_t(kMinCodeTableBlockBytes) || length > std::uint64_t(kMaxCodeTableBlockBytes)) {
        Fail(strip + ": code-table block length " + std::to_string(length) + " outside " +
             std::to_string(kMinCodeTableBlockBytes) + ".." + std::to_string(kMaxCodeTableBlockBytes));
    }
}

PlxStripView ReadStrip(CCursor& cursor, std::size_t index, bool withChecks) {
    const std::string name = StripName(index);
    PlxStripView strip;
    strip.start = cursor.TakeU32(name + " start");
    strip.height = cursor.TakeU32(name + " height");
    // The length field is kept as a span, not just as a number, because the strip's code-table
    // block begins with it.
    const std::span<const std::uint8_t> lengthField = cursor.Take(4, name + " code-table block length");
    const std::uint32_t blockLength = LoadU32(lengthField.data());
    // The range is checked before 4 is subtracted below, since the stored length counts its own
    // four bytes.
    CheckBlockLength(blockLength, name);
    // The returned span is not needed: this call checks that the rest of the block is present and
    // moves past it. As the cursor's pieces are contiguous, the span built next covers both parts.
    cursor.Take(blockLength - 4, name + " code-table block");
    strip.codeTables = std::span(lengthField.data(), blockLength); // the length field and the rest
    const std::uint32_t dataLength = cursor.TakeU32(name + " data length");
    strip.data = cursor.Take(dataLength, name + " data");
    // The CRCs are read but not compared here. CodeTablesIntact() and DataIntact() do that on
    // request, so a damaged strip does not keep the rest of the container from being read.
    if (withChecks) {
        strip.codeTablesCrc = cursor.TakeU32(name + " code-table CRC");
        strip.dataCrc = cursor.TakeU32(name + " data CRC");
    }
    return strip;
}

// Strips follow each other without gaps or overlaps from row 0 to the last row; all but the last
// start and end on band boundaries, as the decoder's band driver requires.
template <class Image> void CheckStripGeometry(const Image& image) {
    // The first row not yet covered. With image height 100, strips (start 0, height 64) and (start
    // 64, height 36) move it from 0 to 64 to 100, and the image is complete.
    std::uint64_t nextRow = 0;
    for (std::size_t i = 0; i < image.strips.size(); ++i) {
        const auto& strip = image.strips[i];
        const std::string name = StripName(i);
        if (strip.height == 0) Fail(name + " has height 0");
        if (strip.start >= image.height || strip.height > image.height) {
            Fail(name + " (start " + std::to_string(strip.start) + ", height " +
                 std::to_string(strip.height) + ") does not fit the image height " +
                 std::to_string(image.height));
        }
        if (strip.start < nextRow)
            Fail(name + " overlaps the strip before it (starts at row " + std::to_string(strip.start) +
                 ", expected " + std::to_string(nextRow) + ")");
        // The two tests together force start == nextRow; they are apart to tell an overlap from a
        // gap. Here start is at least 1, so start - 1 does not wrap.
        if (strip.start > nextRow)
            Fail("rows " + std::to_string(nextRow) + " to " + std::to_string(strip.start - 1) +
                 " are in no strip");
        // The sum is made in 64 bits, as two 32-bit values could wrap around and appear to fit.
        const std::uint64_t end = std::uint64_t(strip.start) + strip.height;
        if (end > image.height)
            Fail(name + " ends at row " + std::to_string(end) + ", beyond the image height " +
                 std::to_string(image.height));
        const bool last = i + 1 == image.strips.size();
        // The last strip is exempt because an image's height need not be a multiple of the
        // alignment.
        if (!last && (strip.start % kStripAlignment != 0 || strip.height % kStripAlignment != 0)) {
            Fail(name + " is not the last strip, so its start and height must be multiples of 32 (start " +
                 std::to_string(strip.start) + ", height " + std::to_string(strip.height) + ")");
        }
        nextRow = end;
    }
    // No strip ended beyond the height, so a difference means rows missing at the bottom. The
    // height is not 0 here, as Validate runs CheckImageSize first.
    if (nextRow != image.height)
        Fail("rows " + std::to_string(nextRow) + " to " + std::to_string(image.height - 1) +
             " are in no strip");
}

void CheckImageSize(const PlxHeader& image) {
    if (image.width == 0 || image.height == 0) Fail("zero width or height");
    if (image.width > kMaxDimension || image.height > kMaxDimension) Fail("width or height above 2^31 - 1");
}

void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    // Lowest byte first, the inverse of LoadU32: 0x01020304 is appended as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(std::uint8_t(value >> shift));
}

template <class Image> void Validate(const Image& image) {
    CheckImageSize(image);
    if (image.strips.empty()) Fail("no strips");
    for (std::size_t i = 0; i < image.strips.size(); ++i) {
        const auto& strip = image.strips[i];
        const std::string name = StripName(i);
        // This must come first, because LoadU32 below reads four bytes from the block.
        if (strip.codeTables.size() < 4) Fail(name + ": code-table block shorter than its length field");
        CheckBlockLength(strip.codeTables.size(), name);
        // The block carries its own length, so the field and the vector can disagree in an image
        // built in memory. Written that way, a reader would look for the data length in the wrong
        // place.
        if (LoadU32(strip.codeTables.data()) != strip.codeTables.size()) {
            Fail(name + ": code-table block length field does not match the block's size");
        }
        // The data length is stored in 32 bits; WritePlx casts it without a further test.
        if (strip.data.size() > std::numeric_limits<std::uint32_t>::max()) Fail(name + ": data too long");
    }
    CheckStripGeometry(image);
}

} // namespace

void ValidatePlx(const PlxImage& image) {
    Validate(image);
}

// `magic` must hold at least four bytes; ReadPlxView ensures this by taking them from the cursor.
std::uint32_t ContainerVersion(std::span<const std::uint8_t> magic) {
    if (std::memcmp(magic.data(), kMagicVersion1, 4) == 0) return 1;
    if (std::memcmp(magic.data(), kMagicVersion2, 4) == 0) return 2;
    Fail("wrong magic (expected \"PLX1\" or \"PLX2\")");
}

// The strips of the result point into `bytes`, which must stay alive and unchanged while the view
// is used.
PlxImageView ReadPlxView(std::span<const std::uint8_t> bytes) {
    CCursor cursor(bytes);
    PlxImageView image;
    // The version is stored before anything asks HasChecks(), which decides whether the digest and
    // the strip CRCs are read.
    image.container = ContainerVersion(cursor.Take(4, "magic"));
    image.width = cursor.TakeU32("width");
    image.height = cursor.TakeU32("height");
    image.attributes = cursor.TakeU32("attributes");
    const std::uint32_t stripCount = cursor.TakeU32("strip count");
    if (image.HasChecks()) image.referenceDigest = cursor.TakeU32("reference image digest");
    CheckImageSize(image);
    if (stripCount == 0) Fail("no strips");
    // Every strip holds at least one row, so the count cannot exceed the height; checking it first keeps
    // a bogus count from reserving memory.
    if (stripCount > image.height)
        Fail("strip count " + std::to_string(stripCount) + " exceeds the image height " +
             std::to_string(image.height));
    // Nor can more strips follow than the bytes left hold (each with its start, height, smallest
    // code-table block and data length): the reservation stays within what the file can fill.
    const std::size_t kMinStripBytes = 12 + kMinCodeTableBlockBytes + (image.HasChecks() ? 8 : 0);
    image.strips.reserve(std::min<std::size_t>(stripCount, cursor.Remaining() / kMinStripBytes));
    for (std::uint32_t i = 0; i < stripCount; ++i)
        image.strips.push_back(ReadStrip(cursor, i, image.HasChecks()));
    if (cursor.Remaining() != 0)
        Fail(std::to_string(cursor.Remaining()) + " bytes of trailing data after the last strip");
    // The geometry can be judged just now, with all strips known, since which strip is the last
    // decides which alignment rule applies.
    Validate(image);
    return image;
}

PlxImage ReadPlx(std::span<const std::uint8_t> bytes) {
    const PlxImageView view = ReadPlxView(bytes);
    PlxImage image;
    // This copies the header fields that both types share; the strips differ in type and are
    // copied one by one below, so that the result owns its bytes.
    static_cast<PlxHeader&>(image) = view;
    image.strips.reserve(view.strips.size());
    for (const PlxStripView& strip : view.strips) {
        image.strips.push_back(
            PlxStrip{strip.start, strip.height, std::vector(strip.codeTables.begin(), strip.codeTables.end()),
                     std::vector(strip.data.begin(), strip.data.end()), strip.codeTablesCrc, strip.dataCrc});
    }
    return image;
}

std::vector<std::uint8_t> WritePlx(const PlxImage& image) {
    // Validation comes before any output and makes the casts below lossless: the data lengths fit
    // 32 bits, and strips of at least one row without overlap cannot outnumber the image height.
    ValidatePlx(image);
    if (image.container != 1 && image.container != 2)
        Fail("no container version " + std::to_string(image.container) + " (1 or 2)");
    const char* magic = image.HasChecks() ? kMagicVersion2 : kMagicVersion1;
    std::vector<std::uint8_t> out(magic, magic + 4);
    AppendU32(out, image.width);
    AppendU32(out, image.height);
    AppendU32(out, image.attributes);
    AppendU32(out, std::uint32_t(image.strips.size()));
    if (image.HasChecks()) AppendU32(out, image.referenceDigest);
    for (const PlxStrip& strip : image.strips) {
        AppendU32(out, strip.start);
        AppendU32(out, strip.height);
        // The block already starts with its length field, so no length is written before it,
        // unlike for the data.
        out.insert(out.end(), strip.codeTables.begin(), strip.codeTables.end());
        AppendU32(out, std::uint32_t(strip.data.size()));
        out.insert(out.end(), strip.data.begin(), strip.data.end());
        if (image.HasChecks()) {
            // The CRCs are written as they stand and not recomputed, so AddChecks must run after
            // the last change to a strip.
            AppendU32(out, strip.codeTablesCrc);
            AppendU32(out, strip.dataCrc);
        }
    }
    return out;
}

bool PlxStrip::CodeTablesIntact() const {
    return PlxStripView(*this).CodeTablesIntact();
}

bool PlxStrip::DataIntact() const {
    return PlxStripView(*this).DataIntact();
}

bool PlxStripView::CodeTablesIntact() const {
    // The CRC covers the length field as well, as that is part of codeTables.
    return Crc32c(codeTables) == codeTablesCrc;
}

bool PlxStripView::DataIntact() const {
    return Crc32c(data) == dataCrc;
}

std::uint32_t ReferenceDigest(const PackedBilevelImage& mask) {
    // The digest covers whole bytes including the padding, so the same picture gives the same
    // digest only while the padding bits are 0. Width and height do not enter into it.
    return Crc32c(mask.bits);
}

std::uint32_t ReferenceDigest(const BilevelImage& mask) {
    return ReferenceDigest(Packed(mask));
}

// A null mask stores the digest 0. The image becomes container version 2, so that WritePlx writes
// the checks out.
void AddChecks(PlxImage& image, const BilevelImage* mask) {
    image.container = 2;
    image.referenceDigest = mask != nullptr ? ReferenceDigest(*mask) : 0;
    for (PlxStrip& strip : image.strips) {
        strip.codeTablesCrc = Crc32c(strip.codeTables);
        strip.dataCrc = Crc32c(strip.data);
    }
}

PlxImage ReadPlxFile(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    try {
        // ReadPlx copies what it returns, so the result outlives the local `bytes`; a view from
        // ReadPlxView would not.
        return ReadPlx(bytes);
    } catch (const FormatError& e) {
        throw FormatError(path.string() + ": " + e.what());
    }
}

void WritePlxFile(const std::filesystem::path& path, const PlxImage& image) {
    // The image is serialised before the file is opened, so an invalid one throws without
    // truncating an existing file.
    WriteWholeFile(path, WritePlx(image));
}

} // namespace Pellix
