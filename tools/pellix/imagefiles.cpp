// Reading and writing the tool's picture and mask files in PGM, PBM or PNG.
#include "imagefiles.h"

#include <algorithm>
#include <cctype>

#include "formats/png.h"
#include "outputfile.h"
#include "toolerror.h"

namespace PellixTool {

namespace {

// Reads the file and has `read` take its bytes; a format error names the file.
template <class Read> auto ReadFileWith(const std::string& path, Read read) {
    // Read outside the try block: a failure to read is already reported under the file's name, and
    // only format errors need the translation below.
    std::vector<std::uint8_t> bytes = ReadInputFile(path);
    try {
        // Handing the bytes over as an rvalue lets a reader keep the buffer instead of copying it.
        return read(std::move(bytes));
    } catch (const Pellix::FormatError& error) {
        throw BadInput(path, error.what());
    }
}

} // namespace

bool IsPngName(const std::string& path) {
    // For a shorter name `size() - 4` would wrap around to a huge position and substr would throw.
    if (path.size() < 4) return false;
    std::string extension = path.substr(path.size() - 4);
    // Upper case counts too, so "A.PNG" is a PNG. The lambda takes unsigned char because tolower
    // is undefined for negative values.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".png") return false;
    if (!Pellix::PngSupported()) throw UsageError(path + ": this build of pellix writes no PNG");
    return true;
}

Pellix::GreyImage ReadPictureArgument(const std::string& path, bool toGrey) {
    return ReadFileWith(path, [&](std::vector<std::uint8_t>&& bytes) {
        if (Pellix::IsPng(bytes)) return Pellix::ReadPngGrey(bytes, toGrey);
        return Pellix::ReadPgmTakingBytes(std::move(bytes)); // the raster is not copied
    });
}

Pellix::PackedBilevelImage ReadPackedMaskArgument(const std::string& path) {
    return ReadFileWith(path, [](std::vector<std::uint8_t>&& bytes) {
        if (Pellix::IsPng(bytes)) return Pellix::ReadPngMaskPacked(bytes);
        return Pellix::ReadPbmPackedTakingBytes(std::move(bytes)); // the raster is not copied
    });
}

// Standard output, "-", has no extension and so gets PBM.
std::vector<std::uint8_t> MaskFileBytes(const std::string& path, const Pellix::PackedBilevelImage& mask) {
    return IsPngName(path) ? Pellix::WritePngMask(mask) : Pellix::WritePbm(mask);
}

// Keeps a reference to `file`, which must outlive the writer. The PGM header goes out here, so
// rows can follow at once; for PNG `maxval` plays no part.
CPictureWriter::CPictureWriter(COutputFile& file, std::int32_t width, std::int32_t height,
                               std::int32_t maxval)
    : m_file(file) {
    if (IsPngName(file.Path())) {
        try {
            m_png = std::make_unique<Pellix::CPngRowWriter>(
                width, height, [&file](std::span<const std::uint8_t> bytes) { file.Write(bytes); });
        } catch (const Pellix::FormatError& error) {
            throw BadInput(file.Path(), error.what());
        }
        return;
    }
    const std::string header =
        "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n" + std::to_string(maxval) + "\n";
    // Announces the full size before the first write, one byte per pixel: 640 x 480 with maxval
    // 255 has a 15-byte header and makes 307215. The factors are widened first, since a 32-bit
    // product could overflow.
    file.Expect(header.size() + std::uint64_t(width) * std::uint64_t(height));
    file.Write(std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()));
}

// Bands must come from the top down without gaps, as a PGM's bytes are appended just as they are.
// Committing the file is left to the caller.
void CPictureWriter::WriteRows(std::span<const std::uint8_t> rows) {
    if (!m_png) {
        m_file.Write(rows);
        return;
    }
    try {
        m_png->WriteRows(rows);
    } catch (const Pellix::FormatError& error) {
        throw BadInput(m_file.Path(), error.what());
    }
}

} // namespace PellixTool
