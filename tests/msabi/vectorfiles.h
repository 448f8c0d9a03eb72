// The conformance vectors as the Microsoft-ABI host test reads them with the C runtime alone: the
// list of cases, the PLX container's strips, the PBM reference image and the expected PGM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace AbiTest {

struct VectorStrip {
    std::int32_t start = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> codeTables; // the block as on a stream, its own length first
    std::vector<std::uint8_t> data;
};

struct VectorCase {
    std::string name;
    std::int32_t width = 0, height = 0;
    bool withoutReference = false;
    std::vector<VectorStrip> strips;
    std::vector<std::uint8_t> maskRows; // packed PBM rows, most significant bit first
    std::int32_t maskBytesPerRow = 0;
    std::vector<std::uint8_t> expected; // width × height bytes
};

// The folder of the vectors beside the project, else the set copied into its test data.
std::string VectorFolder();
// The case names listed in the folder's MANIFEST.tsv.
std::vector<std::string> ListedCases(const std::string& folder);
// Reads NAME.plx, NAME.pbm and NAME.pgm; false with `problem` set when one cannot be read.
bool ReadCase(const std::string& folder, const std::string& name, VectorCase& out, std::string& problem);

} // namespace AbiTest
