// The files of tests/data/reject decode through the loaded module with the report REPORTS.tsv gives
// each, or (no report given) to exactly the pixels of the vector they were made from: what the
// decoder refuses and what it lets pass stay as they are.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "moduletestsupport.h"
#include "plxhost/plxstriprequest.h"
#include "referenceimage.h"
#include "stripdecoder.h"

namespace {

class RejectFiles : public PellixTest::LoadedModuleTest {};

struct RejectCase {
    std::string file;
    std::string report; // empty: decodes to `pixels`
    std::string pixels;
};

// After the comment lines, one tab-separated line per file: its name, the report or "-", the PGM of
// the pixels it gives when it decodes ("-" when it reports).
std::vector<RejectCase> ReadCases(const std::filesystem::path& table) {
    std::ifstream in(table);
    std::vector<RejectCase> cases;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t first = line.find('\t'), second = line.find('\t', first + 1);
        RejectCase entry{line.substr(0, first), line.substr(first + 1, second - first - 1),
                         line.substr(second + 1)};
        if (entry.report == "-") entry.report.clear();
        cases.push_back(entry);
    }
    return cases;
}

TEST_F(RejectFiles, EachGivesItsReportOrItsPixels) {
    const std::filesystem::path folder = PellixTest::ProjectDataDir() / "reject";
    const std::vector<RejectCase> cases = ReadCases(folder / "REPORTS.tsv");
    ASSERT_FALSE(cases.empty()) << "no cases in " << (folder / "REPORTS.tsv");
    for (const RejectCase& entry : cases) {
        SCOPED_TRACE(entry.file);
        const Pellix::PlxImage image = Pellix::ReadPlxFile(folder / entry.file);
        ASSERT_TRUE(image.WithoutReference()) << "the set is of mode-1 files";
        std::vector<std::uint8_t> pixels;
        std::string report;
        for (const Pellix::PlxStrip& strip : image.strips) {
            // A mode-1 image's reference image only gives the height.
            Qto::CPtr<Host::CReferenceImage> reference = Host::CReferenceImage::FromRunLists(
                static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height), {});
            Host::StripRequest request = Pellix::StripRequestFor(image, strip, reference.Get());
            const Host::StripOutcome outcome = Host::DecodeStrip(*m_services, request);
            report = outcome.Problem();
            if (!report.empty()) break;
            pixels.insert(pixels.end(), outcome.rows.begin(), outcome.rows.end());
        }
        EXPECT_EQ(report, entry.report);
        if (entry.report.empty()) {
            EXPECT_EQ(pixels, Pellix::ReadPgmFile(folder / entry.pixels).pixels) << "not the vector's pixels";
        }
    }
}

} // namespace
