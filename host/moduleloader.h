// Loading a codec module into the framework as a host does, and creating its classes by name.
#pragma once

#include <filesystem>
#include <string>

#include "pellixlossless/ipellixlosslessparams.h"
#include "pellixlossless/ipellixlosslessservices.h"
#include "quarto/object.h"

namespace Host {

class CModuleLoader {
public:
    CModuleLoader() = default;
    CModuleLoader(const CModuleLoader&) = delete;
    CModuleLoader& operator=(const CModuleLoader&) = delete;
    ~CModuleLoader() { Unload(); }

    // Loads the module at `path`; false, with a reason in GetError(), when the system cannot load it or
    // the module refuses the load.
    bool Load(const std::filesystem::path& path);
    void Unload();
    bool IsLoaded() const noexcept { return m_handle != nullptr; }
    const std::string& GetError() const noexcept { return m_error; }

    // The module's two classes, created by their registered names; empty when not registered.
    static Qto::CPtr<Image::IPellixLosslessParams> CreateParams();
    static Qto::CPtr<Image::IPellixLosslessServices> CreateServices();

    // The folder of the running program.
    static std::filesystem::path ProgramFolder();
    // Where the module lies beside the running program.
    static std::filesystem::path DefaultModulePath();

private:
    void* m_handle = nullptr;
    std::string m_error;
};

} // namespace Host
