// PGM and PBM, binary and plain: a strict header scanner shared by all, raster checks, and the writers.
#include "formats/netpbm.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>

namespace Pellix {
namespace {

// The set is spelled out so that the result does not depend on the locale, and it takes a byte, so
// values above 127 need no care.
bool IsWhitespace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

// Reads the tokens of a Netpbm header; every fault becomes a FormatError prefixed with the format.
class CHeaderScanner {
public:
    // The scanner keeps a view, not a copy, so the bytes must outlive it for as long as it reads
    // them.
    CHeaderScanner(std::span<const std::uint8_t> bytes, std::string format)
        : m_bytes(bytes), m_format(std::move(format)) {}

    [[noreturn]] void Fail(const std::string& message) const { throw FormatError(m_format + ": " + message); }

    // "P" and one of the two kinds; returns whether it is the plain (ASCII) one.
    bool ExpectMagic(char binary, char plain) {
        if (m_bytes.size() < 2) Fail("file too short for a header");
        if (m_bytes[0] != 'P' || (m_bytes[1] != std::uint8_t(binary) && m_bytes[1] != std::uint8_t(plain))) {
            Fail(std::string("wrong magic number (expected \"P") + binary + "\" or \"P" + plain + "\")");
        }
        m_position = 2;
        // Without this check "P55 2 ..." would be read as magic P5 and width 5. Data of just two
        // bytes passes here and fails in ReadNumber, which then reports the missing width.
        if (m_position < m_bytes.size() && !IsSeparator(m_bytes[m_position])) {
            Fail("garbage after the magic number");
        }
        return m_bytes[1] == std::uint8_t(plain);
    }

    // A sample of a plain raster: a decimal number of 0 to `maxval` after whitespace and comments.
    std::uint8_t ReadSample(std::int32_t maxval, std::size_t index) {
        SkipWhitespaceAndComments();
        if (m_position >= m_bytes.size())
            Fail("truncated raster: sample " + std::to_string(index) + " missing");
        std::int32_t value = 0;
        const std::size_t first = m_position;
        // Stopping as soon as value exceeds maxval keeps long digit runs from overflowing. With
        // maxval 255, "3000" gives 3, 30, 300 and leaves the loop there; the largest value
        // reachable is 2559.
        while (m_position < m_bytes.size() && IsDigit(m_bytes[m_position]) && value <= maxval) {
            value = value * 10 + (m_bytes[m_position] - '0');
            ++m_position;
        }
        // No digit was consumed, so what stands here is not a number at all; a minus sign ends up
        // here too.
        if (m_position == first) Fail("garbage where sample " + std::to_string(index) + " should be");
        // The second half catches digits that run straight into something else, such as "12x".
        if (value > maxval || (m_position < m_bytes.size() && !IsSeparator(m_bytes[m_position])))
            Fail("sample " + std::to_string(index) + " is not a number from 0 to " + std::to_string(maxval));
        return std::uint8_t(value);
    }

    // A pixel of a plain PBM: '0' or '1', with or without whitespace between them.
    std::uint8_t ReadBit(std::size_t index) {
        SkipWhitespaceAndComments();
        if (m_position >= m_bytes.size())
            Fail("truncated raster: pixel " + std::to_string(index) + " missing");
        // Exactly one byte is taken per pixel, which is why "0110" reads as four pixels here while
        // ReadSample would see one number.
        const std::uint8_t c = m_bytes[m_position++];
        if (c != '0' && c != '1') Fail("pixel " + std::to_string(index) + " is neither 0 nor 1");
        return std::uint8_t(c - '0');
    }

    // After a plain raster only whitespace and comments may follow.
    void ExpectPlainEnd() {
        // A comment may run to the end of the data here, since nothing has to follow it;
        // SkipComment would fail in that case, so it is not used.
        while (m_position < m_bytes.size()) {
            if (IsWhitespace(m_bytes[m_position])) {
                ++m_position;
            } else if (m_bytes[m_position] == '#') {
                // The loop stops at the line end, which the whitespace branch then takes in the
                // next round.
                while (m_position < m_bytes.size() && m_bytes[m_position] != '\n' &&
                       m_bytes[m_position] != '\r')
                    ++m_position;
            } else {
                Fail("trailing data after the raster");
            }
        }
    }

    // A plain raster takes at least one byte a pixel: a claim beyond the bytes left is refused
    // before any memory is taken for it.
    void CheckPlainSize(std::uint64_t pixels) const {
        // m_position never passes the size of the data, so the subtraction cannot wrap. The test
        // is a lower bound on purpose: samples may need several bytes each, and ReadSample or
        // ReadBit reports a raster that ends early.
        if (pixels > m_bytes.size() - m_position)
            Fail("truncated raster: " + std::to_string(pixels) + " pixels but " +
                 std::to_string(m_bytes.size() - m_position) + " bytes left");
    }

    // A decimal number of 1 to 2^31 - 1, after whitespace and comments.
    std::int32_t ReadNumber(const char* what) {
        SkipWhitespaceAndComments();
        if (m_position >= m_bytes.size()) Fail(std::string("truncated header: missing ") + what);
        if (!IsDigit(m_bytes[m_position])) Fail(std::string("garbage where the ") + what + " should be");
        // The sum is held in 64 bits and checked after each digit, so before the next
        // multiplication it is at most 2^31 - 1 and ten times that still fits. "2147483647" passes
        // and "2147483648" fails on its last digit.
        std::int64_t value = 0;
        while (m_position < m_bytes.size() && IsDigit(m_bytes[m_position])) {
            value = value * 10 + (m_bytes[m_position] - '0');
            if (value > std::numeric_limits<std::int32_t>::max()) Fail(std::string(what) + " too large");
            ++m_position;
        }
        // On success the scanner stands on a separator or at the end of the data. EndHeader relies
        // on this and does not look again at which byte it skips.
        if (m_position < m_bytes.size() && !IsSeparator(m_bytes[m_position])) {
            Fail(std::string("garbage after the ") + what);
        }
        // Leading zeros are accepted, so "007" is 7, but a number made of zeros alone is refused;
        // callers can divide by or allocate from the result without a zero case.
        if (value == 0) Fail(std::string(what) + " is zero");
        return std::int32_t(value);
    }

    // The single whitespace byte (or a comment up to its line end) that separates header and raster;
    // returns the raster's offset.
    std::size_t EndHeader() {
        // Unlike the skipping before a number, just one separator is consumed, because a raster
        // byte may itself equal a whitespace character. After "255\n\n" the second newline is
        // already the first sample, 10.
        if (m_position >= m_bytes.size()) Fail("truncated header: no raster follows");
        if (m_bytes[m_position] == '#') {
            SkipComment();
        } else {
            ++m_position; // the one whitespace byte; ReadNumber made sure it is one
        }
        return m_position;
    }

private:
    static bool IsSeparator(std::uint8_t c) { return IsWhitespace(c) || c == '#'; }

    void SkipWhitespaceAndComments() {
        while (m_position < m_bytes.size()) {
            if (IsWhitespace(m_bytes[m_position])) {
                ++m_position;
            } else if (m_bytes[m_position] == '#') {
                SkipComment();
            } else {
                return;
            }
        }
    }

    // From '#' up to and including the line end; a comment that runs to the end of the data leaves
    // no raster.
    void SkipComment() {
        // Either line-end character finishes a comment, and one byte of it is consumed. When a
        // comment ends the header, the raster begins right after that byte.
        while (m_position < m_bytes.size() && m_bytes[m_position] != '\n' && m_bytes[m_position] != '\r') {
            ++m_position;
        }
        if (m_position >= m_bytes.size()) Fail("truncated header: comment runs to the end of the file");
        ++m_position;
    }

    std::span<const std::uint8_t> m_bytes;
    std::string m_format;
    // Offset of the next unread byte, at most m_bytes.size(); the scanner only moves it forward.
    std::size_t m_position = 0;
};

// The raster must fill the rest of the data exactly.
void CheckRasterSize(const CHeaderScanner& scanner, std::uint64_t expected, std::size_t available) {
    // Equality matters beyond the message: the `take` functions hand over everything from the
    // raster's offset to the end, so this check is what makes the pixel vector have the size that
    // the width and height promise.
    if (available < expected) {
        scanner.Fail("truncated raster: " + std::to_string(expected) + " bytes expected, " +
                     std::to_string(available) + " present");
    }
    if (available > expected) {
        scanner.Fail(std::to_string(available - expected) + " bytes of trailing data after the raster");
    }
}

template <class Image> void CheckImage(const Image& image, std::size_t bytesPerPixelRow, const char* format) {
    // The signs are tested first because the cast to std::size_t below would turn a negative
    // height into a huge number.
    if (image.width <= 0 || image.height <= 0) {
        throw FormatError(std::string(format) + ": cannot write an image with a zero or negative size");
    }
    if (image.pixels.size() != bytesPerPixelRow * std::size_t(image.height)) {
        throw FormatError(std::string(format) + ": pixel count does not match width x height");
    }
}

void AppendText(std::vector<std::uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

} // namespace

namespace {

// Reads a PGM; a binary raster comes from `take` (given the raster's offset), which may copy the bytes
// or take them over.
// The header's numbers; the scanner stands after maxval.
template <class Image> bool ReadGreyHeader(CHeaderScanner& scanner, Image& image) {
    // Image may be a GreyImage or a PgmHeader: just the width, height and maxval fields are
    // touched. The calls must stay in this order, as each one continues where the last one
    // stopped.
    const bool plain = scanner.ExpectMagic('5', '2');
    image.width = scanner.ReadNumber("width");
    image.height = scanner.ReadNumber("height");
    image.maxval = scanner.ReadNumber("maxval");
    if (image.maxval != 255 && image.maxval != kLevelsMaxval)
        scanner.Fail("maxval " + std::to_string(image.maxval) +
                     " not supported (only 255, or 63 for the levels)");
    return plain;
}

template <class TakeRaster> GreyImage ReadPgmWith(std::span<const std::uint8_t> bytes, TakeRaster take) {
    CHeaderScanner scanner(bytes, "PGM");
    GreyImage image;
    const bool plain = ReadGreyHeader(scanner, image);
    // Both factors are at most 2^31 - 1, so the product stays below 2^62 and cannot overflow.
    const std::uint64_t pixels = std::uint64_t(image.width) * std::uint64_t(image.height);
    if (plain) {
        // This has to come before the resize, or a few header bytes could ask for an enormous
        // vector.
        scanner.CheckPlainSize(pixels);
        image.pixels.resize(std::size_t(pixels));
        for (std::size_t i = 0; i < image.pixels.size(); ++i)
            image.pixels[i] = scanner.ReadSample(image.maxval, i);
        scanner.ExpectPlainEnd();
        return image;
    }
    const std::size_t raster = scanner.EndHeader();
    CheckRasterSize(scanner, pixels, bytes.size() - raster);
    // With TakenRaster this empties the vector that `bytes` and the scanner look at. From here on
    // the samples must be read from image.pixels; scanner.Fail remains usable because it needs
    // just the format's name.
    image.pixels = take(raster);
    // With maxval 255 no byte can be too large, so just the levels need the scan. ReadSample has
    // already made the same check for plain files.
    if (image.maxval == kLevelsMaxval) {
        const auto above = std::find_if(image.pixels.begin(), image.pixels.end(),
                                        [](std::uint8_t p) { return p > kLevelsMaxval; });
        if (above != image.pixels.end())
            scanner.Fail("sample " + std::to_string(above - image.pixels.begin()) + " is " +
                         std::to_string(*above) + ", above maxval 63");
    }
    return image;
}

} // namespace

PgmHeader ReadPgmHeader(std::span<const std::uint8_t> bytes) {
    // The raster itself is not measured, so `bytes` may be merely the beginning of a file,
    // provided it includes the byte that ends the header.
    CHeaderScanner scanner(bytes, "PGM");
    PgmHeader header;
    header.plain = ReadGreyHeader(scanner, header);
    // A plain header leaves rasterOffset at 0, so callers must look at `plain` before using the
    // offset.
    if (!header.plain) header.rasterOffset = scanner.EndHeader();
    return header;
}

namespace {

// The raster from offset `raster` on, copied out of the file's bytes or made of those bytes themselves.
auto CopiedRaster(std::span<const std::uint8_t> bytes) {
    // The span is captured by value, but the bytes it points to must still exist when the lambda
    // is called.
    return [bytes](std::size_t raster) {
        return std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(raster), bytes.end());
    };
}

auto TakenRaster(std::vector<std::uint8_t>& bytes) {
    return [&bytes](std::size_t raster) {
        // Erasing the header shifts the raster to the front within the same allocation, so no
        // second buffer of the raster's size is needed.
        bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(raster));
        // The lambda returns by value, so the storage moves into the result and the caller's
        // vector is given up.
        return std::move(bytes);
    };
}

} // namespace

GreyImage ReadPgm(std::span<const std::uint8_t> bytes) {
    return ReadPgmWith(bytes, CopiedRaster(bytes));
}

GreyImage ReadPgmTakingBytes(std::vector<std::uint8_t>&& bytes) {
    // The span and the lambda refer to the same vector. That works because ReadPgmWith finishes
    // scanning the header and checking the size before it calls `take`. A plain file never reaches
    // `take` and leaves the vector as it was.
    return ReadPgmWith(bytes, TakenRaster(bytes));
}

PackedBilevelImage Packed(const BilevelImage& image) {
    PackedBilevelImage packed{image.width, image.height, {}};
    // The loop below just sets bits, so the zero fill provides the white pixels and also the zero
    // padding at the end of each row.
    packed.bits.assign(packed.RowBytes() * std::size_t(image.height), 0);
    for (std::int32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.Row(y);
        std::uint8_t* bits = packed.bits.data() + std::size_t(y) * packed.RowBytes();
        // Any non-zero pixel becomes black. Pixel x = 10 goes to byte 1 with mask 0x80 >> 2 =
        // 0x20.
        for (std::size_t x = 0; x < std::size_t(image.width); ++x)
            if (row[x] != 0) bits[x / 8] |= std::uint8_t(0x80u >> (x % 8));
    }
    return packed;
}

void UnpackRow(const PackedBilevelImage& image, std::int32_t y, std::uint8_t* pixels) {
    const std::uint8_t* bits = image.Row(y);
    // This mirrors the packing: for x = 10, byte 1 is shifted right by 7 - 2 = 5, which brings the
    // 0x20 bit down to 1. The results are exactly 0 or 1.
    for (std::size_t x = 0; x < std::size_t(image.width); ++x) pixels[x] = (bits[x / 8] >> (7 - x % 8)) & 1u;
}

BilevelImage Unpacked(const PackedBilevelImage& image) {
    BilevelImage unpacked{image.width, image.height, {}};
    unpacked.pixels.resize(std::size_t(image.width) * std::size_t(image.height));
    for (std::int32_t y = 0; y < image.height; ++y)
        UnpackRow(image, y, unpacked.pixels.data() + std::size_t(y) * std::size_t(image.width));
    return unpacked;
}

namespace {

template <class TakeRaster>
PackedBilevelImage ReadPbmWith(std::span<const std::uint8_t> bytes, TakeRaster take) {
    CHeaderScanner scanner(bytes, "PBM");
    const bool plain = scanner.ExpectMagic('4', '1');
    PackedBilevelImage image;
    image.width = scanner.ReadNumber("width");
    image.height = scanner.ReadNumber("height");
    // This needs the width, so it follows the header. A width of 10 takes (10 + 7) / 8 = 2 bytes a
    // row.
    const std::size_t rowBytes = image.RowBytes();
    if (plain) {
        // The comparison counts pixels, not packed bytes, because each pixel of a plain file is a
        // character of its own.
        scanner.CheckPlainSize(std::uint64_t(image.width) * std::uint64_t(image.height));
        image.bits.assign(rowBytes * std::size_t(image.height), 0);
        // Running pixel number across rows, used in ReadBit's messages.
        std::size_t index = 0;
        for (std::size_t y = 0; y < std::size_t(image.height); ++y)
            for (std::size_t x = 0; x < std::size_t(image.width); ++x, ++index)
                if (scanner.ReadBit(index) != 0)
                    image.bits[y * rowBytes + x / 8] |= std::uint8_t(0x80u >> (x % 8));
        scanner.ExpectPlainEnd();
        return image;
    }
    const std::size_t raster = scanner.EndHeader();
    CheckRasterSize(scanner, std::uint64_t(rowBytes) * std::uint64_t(image.height), bytes.size() - raster);
    image.bits = take(raster);
    // The padding bits may hold anything in a file; here they are 0.
    const auto padding = std::uint8_t(0xFFu >> (image.width % 8 == 0 ? 8 : image.width % 8));
    if (padding != 0)
        for (std::size_t y = 0; y < std::size_t(image.height); ++y)
            image.bits[y * rowBytes + rowBytes - 1] &= std::uint8_t(~padding);
    return image;
}

} // namespace

PackedBilevelImage ReadPbmPacked(std::span<const std::uint8_t> bytes) {
    return ReadPbmWith(bytes, CopiedRaster(bytes));
}

PackedBilevelImage ReadPbmPackedTakingBytes(std::vector<std::uint8_t>&& bytes) {
    return ReadPbmWith(bytes, TakenRaster(bytes));
}

BilevelImage ReadPbm(std::span<const std::uint8_t> bytes) {
    // Going through the packed form keeps one parser for both representations, at the price of
    // holding both for a moment.
    return Unpacked(ReadPbmPacked(bytes));
}

std::vector<std::uint8_t> WritePgm(const GreyImage& image) {
    CheckImage(image, std::size_t(image.width), "PGM");
    std::vector<std::uint8_t> out;
    // The header ends in exactly one newline, the byte that EndHeader consumes, so a raster that
    // starts with a byte of 10 still reads back correctly. For 3 by 2 pixels the header is "P5\n3
    // 2\n255\n", 11 bytes.
    AppendText(out, "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n" +
                        std::to_string(image.maxval) + "\n");
    out.insert(out.end(), image.pixels.begin(), image.pixels.end());
    return out;
}

std::vector<std::uint8_t> WritePbm(const BilevelImage& image) {
    // The check must precede Packed, which reads width x height pixels without looking at the
    // vector's size.
    CheckImage(image, std::size_t(image.width), "PBM");
    return WritePbm(Packed(image));
}

std::vector<std::uint8_t> WritePbm(const PackedBilevelImage& image) {
    // Zero and negative sizes are ruled out before RowBytes(), which converts the width to an
    // unsigned type.
    if (image.width <= 0 || image.height <= 0 ||
        image.bits.size() != image.RowBytes() * std::size_t(image.height))
        throw FormatError("PBM: cannot write an image with a zero size or bits that do not match it");
    std::vector<std::uint8_t> out;
    AppendText(out, "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n");
    out.insert(out.end(), image.bits.begin(), image.bits.end());
    return out;
}

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FormatError(path.string() + ": cannot open for reading");
    // The stream-buffer iterators deliver every byte, whitespace included. The extra parentheses
    // keep the line from being parsed as a function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw FormatError(path.string() + ": read error");
    return bytes;
}

void WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw FormatError(path.string() + ": cannot open for writing");
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes what is still buffered, so a failure such as a full disk shows in the test
    // below; left to the destructor it would go unnoticed.
    out.close();
    if (!out) throw FormatError(path.string() + ": write error");
}

GreyImage ReadPgmFile(const std::filesystem::path& path) {
    // This stands outside the try block because its errors name the path already and would
    // otherwise carry it twice.
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    try {
        return ReadPgm(bytes);
    } catch (const FormatError& e) {
        throw FormatError(path.string() + ": " + e.what());
    }
}

BilevelImage ReadPbmFile(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    try {
        return ReadPbm(bytes);
    } catch (const FormatError& e) {
        // The parser knows just the format, so the path is put in front here, giving "path: PBM:
        // fault".
        throw FormatError(path.string() + ": " + e.what());
    }
}

} // namespace Pellix
