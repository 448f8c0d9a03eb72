// What the end-to-end tests share.
#include "moduletestsupport.h"

#include <fstream>
#include <sstream>

#include "quarto/memory.h"

namespace PellixTest {

// Loads the module around each test and collects the conformance cases from a manifest. The count
// of live blocks is taken before the load, so whatever the module allocates and keeps shows up
// after the unload.
void LoadedModuleTest::SetUp() {
    m_liveAtStart = Qto::GetLiveBlockCount();
    ASSERT_TRUE(m_module.Load(Host::CModuleLoader::DefaultModulePath())) << m_module.GetError();
    m_services = Host::CModuleLoader::CreateServices();
    ASSERT_TRUE(m_services);
}

void LoadedModuleTest::TearDown() {
    // Must come before the unload, since releasing the services runs code inside the module.
    m_services.Clear();
    m_module.Unload();
    Qto::FailNthAllocation(0);
    EXPECT_EQ(Qto::GetLiveBlockCount(), m_liveAtStart) << "framework blocks outlived the module";
}

namespace {
std::vector<ConformanceCase> CasesIn(const std::filesystem::path& folder, int* missing) {
    std::vector<ConformanceCase> cases;
    std::ifstream manifest(folder / "MANIFEST.tsv");
    std::string line;
    // Without a manifest the loop never runs: the result is empty and nothing is counted as
    // missing.
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        ConformanceCase entry;
        std::string mode;
        std::getline(fields, entry.name, '\t');
        std::getline(fields, mode, '\t');
        // Throws if the mode column is absent or not a number.
        entry.mode = std::stoi(mode);
        entry.plx = folder / (entry.name + ".plx");
        entry.pbm = folder / (entry.name + ".pbm");
        entry.pgm = folder / (entry.name + ".pgm");
        // A case needs all three files; lacking one or more, it counts as one missing case.
        if (std::filesystem::exists(entry.plx) && std::filesystem::exists(entry.pbm) &&
            std::filesystem::exists(entry.pgm))
            cases.push_back(entry);
        else if (missing != nullptr)
            ++*missing;
    }
    return cases;
}
} // namespace

std::vector<ConformanceCase> ConformanceCases(int* missing) {
    if (missing != nullptr) *missing = 0;
    // Once a shared folder exists it is the only source, even if it yields no cases.
    if (std::optional<std::filesystem::path> shared = SharedDir())
        return CasesIn(*shared / "vectors", missing);
    return CasesIn(ProjectDataDir() / "vectors", missing);
}

} // namespace PellixTest
