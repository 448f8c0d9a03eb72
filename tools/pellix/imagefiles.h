// The image files the tool reads and writes: PGM or PNG pictures, PBM or PNG masks. The format of an
// input is told by its first bytes, that of an output by its name (".png" or anything else).
#pragma once

#include <memory>
#include <span>
#include <string>

#include "formats/netpbm.h"
#include "formats/png.h"

namespace PellixTool {

// Whether an output of this name is a PNG; a usage error when this build has no PNG.
bool IsPngName(const std::string& path);

// A picture: PNG (8-bit grey, or any with `toGrey`) or PGM; bad input names `path`.
Pellix::GreyImage ReadPictureArgument(const std::string& path, bool toGrey);
// A reference image: 1-bit PNG or PBM.
Pellix::PackedBilevelImage ReadPackedMaskArgument(const std::string& path);

std::vector<std::uint8_t> MaskFileBytes(const std::string& path, const Pellix::PackedBilevelImage& mask);

class COutputFile;

// Writes a picture to `file` row band by row band as the bands come: PNG when the file's name says
// so, else PGM (of `maxval`, 255 or 63).
class CPictureWriter {
public:
    CPictureWriter(COutputFile& file, std::int32_t width, std::int32_t height, std::int32_t maxval);
    void WriteRows(std::span<const std::uint8_t> rows);

private:
    COutputFile& m_file;
    std::unique_ptr<Pellix::CPngRowWriter> m_png;
};

} // namespace PellixTool
