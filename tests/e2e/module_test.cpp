// Loading and unloading the module: its classes by name while loaded, nothing left behind after, and a
// refused load against another framework version.
#include <gtest/gtest.h>

#include "moduleloader.h"
#include "quarto/memory.h"
#include "quarto/registry.h"
#include "testsupport.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

// Checks that loading the module adds its classes and handles to the framework and that unloading,
// or a refused load, leaves no trace. A snapshot fills itself from the framework's counters when
// it is constructed, so a test declares it before the first load. ExpectUnchanged later compares
// the live counters with it, once the module and the objects made from it are gone. The version
// tests change what the framework reports before loading, and on Windows the module file's version
// resource is read as well.
struct FrameworkState {
    std::int32_t classes = Qto::GetRegisteredClassCount();
    std::int32_t modules = Qto::GetRegisteredModuleCount();
    std::int32_t resourceModules = Qto::GetResourceModuleCount();
    std::int64_t liveBlocks = Qto::GetLiveBlockCount();
};

void ExpectUnchanged(const FrameworkState& before) {
    EXPECT_EQ(Qto::GetRegisteredClassCount(), before.classes);
    EXPECT_EQ(Qto::GetRegisteredModuleCount(), before.modules);
    EXPECT_EQ(Qto::GetResourceModuleCount(), before.resourceModules);
    EXPECT_EQ(Qto::GetLiveBlockCount(), before.liveBlocks);
    // Equal counts could hide one class replaced by another, so both names are looked up too.
    EXPECT_FALSE(Qto::IsClassRegistered(Qto::CUnicodeString(Image::kParamsClassName)));
    EXPECT_FALSE(Qto::IsClassRegistered(Qto::CUnicodeString(Image::kServicesClassName)));
}

TEST(ModuleLoad, RegistersBothClassesUntilUnloaded) {
    const FrameworkState before;
    {
        // Locals are destroyed in reverse order, so the services and params declared below are
        // released before the loader, while the module's code is still there. The block ends
        // before the state is compared.
        Host::CModuleLoader module;
        ASSERT_TRUE(module.Load(Host::CModuleLoader::DefaultModulePath())) << module.GetError();
        EXPECT_EQ(Qto::GetRegisteredClassCount(), before.classes + 2);
        EXPECT_EQ(Qto::GetRegisteredModuleCount(), before.modules + 1);
        EXPECT_EQ(Qto::GetResourceModuleCount(), before.resourceModules + 1);

        Qto::CPtr<Image::IPellixLosslessParams> params = Host::CModuleLoader::CreateParams();
        Qto::CPtr<Image::IPellixLosslessServices> services = Host::CModuleLoader::CreateServices();
        ASSERT_TRUE(params);
        ASSERT_TRUE(services);
        EXPECT_EQ(params->GetReferenceCount(), 1);
        EXPECT_EQ(services->GetReferenceCount(), 1);
        EXPECT_EQ(params->GetWidth(), 0);
        // Creating an encoder is expected to raise an internal error, not to return an empty
        // pointer.
        EXPECT_EQ(PellixTest::RaisedBy([&] { services->CreateEncoder(params.Get()); }),
                  PellixTest::Raised::InternalError)
            << "the module holds no encoder";
    }
    ExpectUnchanged(before);
}

TEST(ModuleLoad, LoadsAgainAfterAnUnload) {
    const FrameworkState before;
    for (int round = 0; round < 3; ++round) {
        Host::CModuleLoader module;
        ASSERT_TRUE(module.Load(Host::CModuleLoader::DefaultModulePath())) << module.GetError();
        // The temporary pointer is released at the end of this statement, before the loader goes
        // out of scope.
        EXPECT_TRUE(Host::CModuleLoader::CreateServices());
    }
    ExpectUnchanged(before);
}

class ModuleVersion : public ::testing::TestWithParam<std::int32_t> {
protected:
    // The override is process-wide and would make later tests' loads fail. TearDown also runs when
    // an assertion has ended the test early.
    void TearDown() override { Qto::SetQuartoCoreVersionForTesting(0); }
};

TEST_P(ModuleVersion, AnotherFrameworkVersionRefusesTheLoad) {
    const FrameworkState before;
    Qto::SetQuartoCoreVersionForTesting(GetParam());
    Host::CModuleLoader module;
    EXPECT_FALSE(module.Load(Host::CModuleLoader::DefaultModulePath()));
    EXPECT_FALSE(module.GetError().empty()) << "the loader says why";
    EXPECT_FALSE(module.IsLoaded());
    // A refused load must leave no class registered, so creation by name yields an empty pointer.
    EXPECT_FALSE(Host::CModuleLoader::CreateParams());
    ExpectUnchanged(before);

    // The same module loads once the framework answers 1198 again.
    Qto::SetQuartoCoreVersionForTesting(0);
    // Reuses the loader that has just failed, so a refusal must leave it able to load.
    EXPECT_TRUE(module.Load(Host::CModuleLoader::DefaultModulePath())) << module.GetError();
    // Unloads explicitly because the loader is still in scope when the state is compared.
    module.Unload();
    ExpectUnchanged(before);
}

// The neighbours of 1198 on both sides show that the module wants an exact match, not a minimum
// version.
INSTANTIATE_TEST_SUITE_P(OneBelowAndOneAbove, ModuleVersion, ::testing::Values(1197, 1199));

TEST(ModuleLoad, MissingModuleIsReported) {
    Host::CModuleLoader module;
    // Uses the real module's folder, so that only the file name is wrong.
    EXPECT_FALSE(module.Load(Host::CModuleLoader::DefaultModulePath().parent_path() / "no-such-module.dll"));
    EXPECT_FALSE(module.GetError().empty());
}

} // namespace

#if defined(_WIN32)
namespace {

// The module file carries its version, description and internal name for the host's installer.
std::wstring VersionString(const std::vector<unsigned char>& info, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    // The language and code page part is fixed, so a string stored under another pair is not found
    // and comes back empty.
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || value == nullptr) return {};
    // The value points into info; the returned string is a copy and may outlive that buffer.
    return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(ModuleFile, CarriesItsVersionResource) {
    const std::wstring path = Host::CModuleLoader::DefaultModulePath().wstring();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    // A size of 0 means that no version information could be read, so there is nothing to query.
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, (4u << 16) | 7u);
    EXPECT_EQ(fixed->dwFileVersionLS, (0u << 16) | 42u);
    EXPECT_EQ(fixed->dwProductVersionMS, (4u << 16) | 7u);
    EXPECT_EQ(fixed->dwProductVersionLS, (0u << 16) | 42u);
    EXPECT_EQ(VersionString(info, L"FileDescription"), L"PellixLossless Compression Codec");
    EXPECT_EQ(VersionString(info, L"InternalName"), L"Image.Codec.PellixLossless");
    EXPECT_EQ(VersionString(info, L"FileVersion"), L"4.7.0.42");
}

} // namespace
#endif
