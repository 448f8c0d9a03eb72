// Reading the conformance vectors with the C runtime (see vectorfiles.h).
#include "vectorfiles.h"

#include <cstdio>
#include <cstring>

namespace AbiTest {

namespace {
// Reads blocks of 64 KiB until fread gives nothing more and appends them to `bytes`, which is
// cleared first. False means the file could not be opened; `bytes` then keeps its old contents.
bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    bytes.clear();
    std::uint8_t block[65536];
    std::size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + n);
    std::fclose(file);
    return true;
}

bool Exists(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) std::fclose(file);
    return file != nullptr;
}

// A little-endian reader over a byte string that fails instead of reading past its end.
class CByteReader {
public:
    explicit CByteReader(const std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}
    bool U32(std::uint32_t& value) {
        // m_at stays at or below the size, so the subtraction cannot wrap. A failed read changes
        // neither the position nor `value`.
        if (m_bytes.size() - m_at < 4) return false;
        value = 0;
        // Starts at the highest byte: 21 00 00 00 gives 0 three times and then 0x21, which is 33.
        for (int i = 3; i >= 0; --i) value = (value << 8) | m_bytes[m_at + std::size_t(i)];
        m_at += 4;
        return true;
    }
    bool Bytes(std::size_t count, std::vector<std::uint8_t>& out) {
        // Compares with what is left instead of adding to m_at, since `count` comes from the file
        // and may be near 2^32.
        if (m_bytes.size() - m_at < count) return false;
        out.assign(m_bytes.begin() + std::ptrdiff_t(m_at), m_bytes.begin() + std::ptrdiff_t(m_at + count));
        m_at += count;
        return true;
    }
    bool AtEnd() const { return m_at == m_bytes.size(); }

private:
    // Held by reference, so the byte string must outlive the reader.
    const std::vector<std::uint8_t>& m_bytes;
    std::size_t m_at = 0;
};

bool ParsePlx(const std::vector<std::uint8_t>& bytes, VectorCase& out) {
    CByteReader reader(bytes);
    std::uint32_t magic = 0, width = 0, height = 0, attributes = 0, count = 0;
    // The U32 read comes first because it proves that there are four bytes for memcmp to look at.
    if (!reader.U32(magic) || std::memcmp(bytes.data(), "PLX1", 4) != 0) return false;
    if (!reader.U32(width) || !reader.U32(height) || !reader.U32(attributes) || !reader.U32(count))
        return false;
    out.width = std::int32_t(width);
    out.height = std::int32_t(height);
    out.withoutReference = (attributes & 1) != 0;
    out.strips.clear();
    // `count` is a claim of the header: nothing is reserved for it, and one that is too large ends
    // in a failed read.
    for (std::uint32_t i = 0; i < count; ++i) {
        VectorStrip strip;
        std::uint32_t start = 0, rows = 0, length = 0, dataLength = 0;
        // The block's length counts its own four bytes; below 4, length - 4 would wrap to a huge
        // count.
        if (!reader.U32(start) || !reader.U32(rows) || !reader.U32(length) || length < 4) return false;
        std::vector<std::uint8_t> rest;
        if (!reader.Bytes(length - 4, rest)) return false;
        // Puts the length back in front, low byte first, as VectorStrip holds the block: 260
        // becomes 04 01 00 00.
        strip.codeTables = {std::uint8_t(length), std::uint8_t(length >> 8), std::uint8_t(length >> 16),
                            std::uint8_t(length >> 24)};
        strip.codeTables.insert(strip.codeTables.end(), rest.begin(), rest.end());
        if (!reader.U32(dataLength) || !reader.Bytes(dataLength, strip.data)) return false;
        strip.start = std::int32_t(start);
        strip.height = std::int32_t(rows);
        out.strips.push_back(strip);
    }
    // Bytes after the last strip make the file unreadable.
    return reader.AtEnd();
}

// A binary Netpbm header ("P4"/"P5", width, height, and for P5 the maximum value), comments
// allowed; answers the offset of the pixels.
bool ParseNetpbmHeader(const std::vector<std::uint8_t>& bytes, char kind, std::int32_t* fields, int count,
                       std::size_t& pixels) {
    if (bytes.size() < 3 || bytes[0] != 'P' || bytes[1] != std::uint8_t(kind)) return false;
    std::size_t at = 2;
    for (int field = 0; field < count; ++field) {
        // A comment is skipped up to its newline, which the next turn takes as whitespace.
        while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' ||
                                     bytes[at] == '\n' || bytes[at] == '#')) {
            if (bytes[at] == '#')
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            else
                ++at;
        }
        std::int64_t value = 0;
        const std::size_t first = at;
        // Stops taking digits once the value reaches INT32_MAX, so the 64-bit value cannot
        // overflow: 99999999999 stops at 9999999999 and is refused below.
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && value < INT32_MAX)
            value = value * 10 + (bytes[at++] - '0');
        if (at == first || value > INT32_MAX) return false;
        fields[field] = std::int32_t(value);
    }
    if (at >= bytes.size()) return false;
    pixels = at + 1; // one whitespace byte ends the header
    return true;
}
} // namespace

std::string VectorFolder() {
    const std::string shared = std::string(PELLIX_SHARED_DIR) + "/vectors";
    if (Exists(shared + "/MANIFEST.tsv")) return shared;
    return std::string(PELLIX_SOURCE_DIR) + "/tests/data/vectors";
}

std::vector<std::string> ListedCases(const std::string& folder) {
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> names;
    if (!ReadFile(folder + "/MANIFEST.tsv", bytes)) return names;
    std::string line;
    for (std::uint8_t c : bytes) {
        if (c != '\n') {
            line += char(c);
            continue;
        }
        // The name is the text before the first tab, or the whole line without one; empty lines
        // and those starting with # are skipped.
        if (!line.empty() && line[0] != '#') names.push_back(line.substr(0, line.find('\t')));
        line.clear();
    }
    return names;
}

bool ReadCase(const std::string& folder, const std::string& name, VectorCase& out, std::string& problem) {
    const std::string base = folder + "/" + name;
    std::vector<std::uint8_t> plx, pbm, pgm;
    if (!ReadFile(base + ".plx", plx) || !ReadFile(base + ".pbm", pbm) || !ReadFile(base + ".pgm", pgm)) {
        problem = "missing files";
        return false;
    }
    out.name = name;
    if (!ParsePlx(plx, out)) {
        problem = "unreadable PLX";
        return false;
    }
    std::int32_t mask[2] = {0, 0}, grey[3] = {0, 0, 0};
    std::size_t maskAt = 0, greyAt = 0;
    // Header numbers are never negative, so this match also refuses a PLX whose width or height
    // turned negative in the cast to int32.
    if (!ParseNetpbmHeader(pbm, '4', mask, 2, maskAt) || mask[0] != out.width || mask[1] != out.height ||
        !ParseNetpbmHeader(pgm, '5', grey, 3, greyAt) || grey[0] != out.width || grey[1] != out.height) {
        problem = "unreadable or mismatched PBM or PGM";
        return false;
    }
    // PBM rows end on a whole byte: a width of 70 takes 9 bytes, the last 2 bits being padding.
    out.maskBytesPerRow = (out.width + 7) / 8;
    const std::size_t maskBytes = std::size_t(out.maskBytesPerRow) * std::size_t(out.height);
    const std::size_t pixels = std::size_t(out.width) * std::size_t(out.height);
    // ParseNetpbmHeader leaves an offset no greater than the file's size, so these subtractions
    // cannot wrap. Extra bytes after the raster are accepted.
    if (pbm.size() - maskAt < maskBytes || pgm.size() - greyAt < pixels) {
        problem = "short PBM or PGM";
        return false;
    }
    out.maskRows.assign(pbm.begin() + std::ptrdiff_t(maskAt),
                        pbm.begin() + std::ptrdiff_t(maskAt + maskBytes));
    out.expected.assign(pgm.begin() + std::ptrdiff_t(greyAt), pgm.begin() + std::ptrdiff_t(greyAt + pixels));
    return true;
}

} // namespace AbiTest
