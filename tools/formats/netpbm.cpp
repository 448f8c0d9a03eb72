// Binary PGM and PBM: a strict header scanner shared by both, raster checks, and the writers.
#include "formats/netpbm.h"

#include <fstream>
#include <iterator>
#include <limits>

namespace Pellix {
namespace {

// Spelled out rather than taken from isspace, so the result does not depend on the locale and
// bytes above 127 need no special care.
bool IsWhitespace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

// Reads the tokens of a Netpbm header; every fault becomes a FormatError prefixed with the format.
class CHeaderScanner {
public:
    // Keeps a view of the data, not a copy, so the bytes must outlive the scanner.
    CHeaderScanner(std::span<const std::uint8_t> bytes, std::string format)
        : m_bytes(bytes), m_format(std::move(format)) {}

    // Being noreturn, it lets the callers go straight on after a failed check, for instance to
    // index a byte whose presence was just tested.
    [[noreturn]] void Fail(const std::string& message) const { throw FormatError(m_format + ": " + message); }

    void ExpectMagic(char kind) {
        if (m_bytes.size() < 2) Fail("file too short for a header");
        if (m_bytes[0] != 'P' || m_bytes[1] != std::uint8_t(kind)) {
            Fail(std::string("wrong magic number (expected \"P") + kind + "\")");
        }
        m_position = 2;
        // "P52" is refused here, since the digit would otherwise be read as part of the width.
        // Data that ends right after the magic number passes and is reported by the first
        // ReadNumber as a missing value.
        if (m_position < m_bytes.size() && !IsSeparator(m_bytes[m_position])) {
            Fail("garbage after the magic number");
        }
    }

    // A decimal number of 1 to 2^31 - 1, after whitespace and comments.
    std::int32_t ReadNumber(const char* what) {
        SkipWhitespaceAndComments();
        if (m_position >= m_bytes.size()) Fail(std::string("truncated header: missing ") + what);
        // A sign is not a digit, so a negative number ends up here as garbage.
        if (!IsDigit(m_bytes[m_position])) Fail(std::string("garbage where the ") + what + " should be");
        std::int64_t value = 0;
        while (m_position < m_bytes.size() && IsDigit(m_bytes[m_position])) {
            value = value * 10 + (m_bytes[m_position] - '0');
            // Tested after each digit, so the value is at most 2^31 - 1 before the next
            // multiplication by ten and the 64-bit sum cannot overflow, however many digits
            // follow. 2147483647 passes; 2147483648 fails at its last digit.
            if (value > std::numeric_limits<std::int32_t>::max()) Fail(std::string(what) + " too large");
            ++m_position;
        }
        // "12a" fails here, while "12#" passes because a comment may follow a number directly. A
        // number at the very end of the data passes too, and the next read or EndHeader then
        // reports the truncation.
        if (m_position < m_bytes.size() && !IsSeparator(m_bytes[m_position])) {
            Fail(std::string("garbage after the ") + what);
        }
        // Leading zeros are accepted, so "007" is 7; "0" and "000" are both refused.
        if (value == 0) Fail(std::string(what) + " is zero");
        return std::int32_t(value);
    }

    // The single whitespace byte (or a comment up to its line end) that separates header and raster;
    // returns the raster's offset.
    std::size_t EndHeader() {
        // Must follow the last ReadNumber directly. Only one byte is skipped because the raster is
        // binary and may itself begin with a byte such as 10 or 32. After "255\r\n" the raster
        // would start at the "\n", and the size check would then find one byte too many.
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
        // Loops because whitespace and comments may alternate any number of times before a number.
        // Reaching the end of the data is left for the caller to report.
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
        // Either line-end byte closes the comment. Of a "\r\n" pair only the "\r" is consumed
        // here; between numbers the "\n" is then skipped as whitespace.
        while (m_position < m_bytes.size() && m_bytes[m_position] != '\n' && m_bytes[m_position] != '\r') {
            ++m_position;
        }
        if (m_position >= m_bytes.size()) Fail("truncated header: comment runs to the end of the file");
        ++m_position;
    }

    std::span<const std::uint8_t> m_bytes;
    std::string m_format;
    // Offset of the next unread byte, shared by all the steps, which therefore have to run in
    // header order: magic number, numbers, EndHeader.
    std::size_t m_position = 0;
};

// The raster must fill the rest of the data exactly.
void CheckRasterSize(const CHeaderScanner& scanner, std::uint64_t expected, std::size_t available) {
    // The two unequal cases are tested separately, so the subtraction for trailing data happens
    // only when it cannot wrap below zero.
    if (available < expected) {
        scanner.Fail("truncated raster: " + std::to_string(expected) + " bytes expected, " +
                     std::to_string(available) + " present");
    }
    if (available > expected) {
        scanner.Fail(std::to_string(available - expected) + " bytes of trailing data after the raster");
    }
}

std::size_t PbmRowBytes(std::int32_t width) {
    // Each packed row fills whole bytes: 16 pixels take 2 bytes, 17 take 3.
    return (std::size_t(width) + 7) / 8;
}

// Works for any type with width, height and pixels. Callers convert the width to unsigned before
// it has been checked, which does no harm because a width of zero or less throws before
// bytesPerPixelRow is used.
template <class Image> void CheckImage(const Image& image, std::size_t bytesPerPixelRow, const char* format) {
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

GreyImage ReadPgm(std::span<const std::uint8_t> bytes) {
    CHeaderScanner scanner(bytes, "PGM");
    scanner.ExpectMagic('5');
    GreyImage image;
    image.width = scanner.ReadNumber("width");
    image.height = scanner.ReadNumber("height");
    const std::int32_t maxval = scanner.ReadNumber("maxval");
    // With 255 as the only maximum, each sample is exactly one byte and the raster can be copied
    // as it stands.
    if (maxval != 255) scanner.Fail("maxval " + std::to_string(maxval) + " not supported (only 255)");
    const std::size_t raster = scanner.EndHeader();
    // Both sizes are below 2^31, so the product stays below 2^62 and fits in 64 bits. EndHeader
    // never returns an offset beyond the data, so the subtraction cannot wrap.
    CheckRasterSize(scanner, std::uint64_t(image.width) * std::uint64_t(image.height), bytes.size() - raster);
    // Can run to the end of the data because the size check has just shown that the rest is the
    // raster and nothing more.
    image.pixels.assign(bytes.begin() + std::ptrdiff_t(raster), bytes.end());
    return image;
}

BilevelImage ReadPbm(std::span<const std::uint8_t> bytes) {
    CHeaderScanner scanner(bytes, "PBM");
    scanner.ExpectMagic('4');
    BilevelImage image;
    image.width = scanner.ReadNumber("width");
    image.height = scanner.ReadNumber("height");
    const std::size_t raster = scanner.EndHeader();
    const std::size_t rowBytes = PbmRowBytes(image.width);
    // Comes before the resize below, so a header with a huge size and little data fails here
    // instead of causing a large allocation.
    CheckRasterSize(scanner, std::uint64_t(rowBytes) * std::uint64_t(image.height), bytes.size() - raster);
    image.pixels.resize(std::size_t(image.width) * std::size_t(image.height));
    for (std::size_t y = 0; y < std::size_t(image.height); ++y) {
        const std::uint8_t* packed = bytes.data() + raster + y * rowBytes;
        std::uint8_t* row = image.pixels.data() + y * std::size_t(image.width);
        // Unpacks to one byte per pixel, 0 or 1, with the leftmost pixel in the top bit. Pixel 10
        // is in byte 1 and is shifted down by 7 - 2 = 5. Padding bits at the end of a row are
        // never looked at.
        for (std::size_t x = 0; x < std::size_t(image.width); ++x)
            row[x] = (packed[x / 8] >> (7 - x % 8)) & 1u;
    }
    return image;
}

std::vector<std::uint8_t> WritePgm(const GreyImage& image) {
    // Has to come first: the header text and the raster copy below take the sizes and the pixel
    // count on trust.
    CheckImage(image, std::size_t(image.width), "PGM");
    std::vector<std::uint8_t> out;
    // The single newline after 255 is the one byte EndHeader skips, so the reader finds the raster
    // right behind it.
    AppendText(out, "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n");
    out.insert(out.end(), image.pixels.begin(), image.pixels.end());
    return out;
}

std::vector<std::uint8_t> WritePbm(const BilevelImage& image) {
    // The row size passed is the width, not the packed size, because a bilevel image holds one
    // byte per pixel in memory.
    CheckImage(image, std::size_t(image.width), "PBM");
    std::vector<std::uint8_t> out;
    AppendText(out, "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n");
    const std::size_t rowBytes = PbmRowBytes(image.width);
    const std::size_t raster = out.size();
    // Starts with all bits zero, so the loop only has to set black pixels and the padding bits
    // stay 0.
    out.resize(raster + rowBytes * std::size_t(image.height), 0);
    for (std::size_t y = 0; y < std::size_t(image.height); ++y) {
        const std::uint8_t* row = image.Row(std::int32_t(y));
        std::uint8_t* packed = out.data() + raster + y * rowBytes;
        for (std::size_t x = 0; x < std::size_t(image.width); ++x) {
            // Any non-zero byte counts as black. Pixel 10 sets 0x80 >> 2 = 0x20 in byte 1.
            if (row[x] != 0) packed[x / 8] |= std::uint8_t(0x80u >> (x % 8));
        }
    }
    return out;
}

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    // Binary mode keeps platforms such as Windows from translating line ends, which would change
    // raster bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FormatError(path.string() + ": cannot open for reading");
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw FormatError(path.string() + ": read error");
    return bytes;
}

void WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // Opening with trunc empties an existing file at once, before the first byte is written.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw FormatError(path.string() + ": cannot open for writing");
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Closing flushes what the stream still buffers, so the test must come after it to catch
    // errors that only show up then, such as a full disk.
    out.close();
    if (!out) throw FormatError(path.string() + ": write error");
}

GreyImage ReadPgmFile(const std::filesystem::path& path) {
    // Stays outside the try block because its errors already start with the path, which would
    // otherwise appear twice.
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    try {
        return ReadPgm(bytes);
    } catch (const FormatError& e) {
        // Adds the path in front of the parser's own prefix, giving messages such as "a.pgm: PGM:
        // width is zero".
        throw FormatError(path.string() + ": " + e.what());
    }
}

BilevelImage ReadPbmFile(const std::filesystem::path& path) {
    // Read before the try block for the same reason as in ReadPgmFile: only parser errors still
    // lack the path.
    const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
    try {
        return ReadPbm(bytes);
    } catch (const FormatError& e) {
        throw FormatError(path.string() + ": " + e.what());
    }
}

} // namespace Pellix
