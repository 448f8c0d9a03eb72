// What the end-to-end tests share: the module loaded for a test, and the conformance cases.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/netpbm.h"
#include "formats/plx.h"
#include "moduleloader.h"
#include "testsupport.h"

namespace PellixTest {

// Loads the module beside the test program for the test and unloads it afterwards; the framework's
// live blocks must be back where they were once the module is gone.
class LoadedModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Host::CModuleLoader m_module;
    Qto::CPtr<Image::IPellixLosslessServices> m_services;

private:
    std::int64_t m_liveAtStart = 0;
};

struct ConformanceCase {
    std::string name;
    int mode = 0;
    std::filesystem::path plx, pbm, pgm;
};

// The cases of MANIFEST.tsv found beside the project, else those copied into the project's test data;
// `missing` tells how many listed cases were not found.
std::vector<ConformanceCase> ConformanceCases(int* missing = nullptr);

} // namespace PellixTest
