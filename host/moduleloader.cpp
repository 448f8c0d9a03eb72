// Loading a codec module into the framework as a host does.
#include "moduleloader.h"

#include "classfactory.h"
#include "quarto/registry.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace Host {

// A loader holds at most one module, in m_handle, until Unload, the next Load or the destructor
// releases it. Load lets go of the old module first, so a failed Load leaves the loader empty. The
// Create functions don't use the handle: they ask the framework's registry by name.
bool CModuleLoader::Load(const std::filesystem::path& path) {
    Unload();
    m_error.clear();
#if defined(_WIN32)
    HMODULE module = LoadLibraryW(path.wstring().c_str());
    if (module == nullptr) {
        m_error = "cannot load module " + path.string() + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    m_handle = module;
#else
    // A module refuses its load by registering nothing: it has already taken down what it built.
    const std::int32_t modulesBefore = Qto::GetRegisteredModuleCount();
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL keeps
    // the module's symbols from resolving those of libraries loaded later.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // dlerror clears its message when read, so it is called once and kept; a null must not
        // reach the string concatenation.
        const char* reason = dlerror();
        m_error =
            "cannot load module " + path.string() + ": " + (reason != nullptr ? reason : "unknown error");
        return false;
    }
    if (Qto::GetRegisteredModuleCount() == modulesBefore) {
        dlclose(module);
        m_error = "module " + path.string() + " refused to load";
        return false;
    }
    m_handle = module;
#endif
    return true;
}

void CModuleLoader::Unload() {
    // Covers the first Load of a fresh loader and the destructor after an explicit Unload.
    if (m_handle == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(m_handle));
#else
    dlclose(m_handle);
#endif
    m_handle = nullptr;
}

Qto::CPtr<Image::IPellixLosslessParams> CModuleLoader::CreateParams() {
    return Host::CreateParams();
}

Qto::CPtr<Image::IPellixLosslessServices> CModuleLoader::CreateServices() {
    return Host::CreateServices();
}

std::filesystem::path CModuleLoader::ProgramFolder() {
#if defined(_WIN32)
    wchar_t buffer[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return std::filesystem::path(std::wstring(buffer, length)).parent_path();
#else
    // With the error_code overload a failed read gives an empty path instead of an exception;
    // DefaultModulePath is then the bare file name.
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
#endif
}

std::filesystem::path CModuleLoader::DefaultModulePath() {
#if defined(_WIN32)
    return ProgramFolder() / L"Image.Codec.PellixLossless.dll";
#else
    return ProgramFolder() / "Image.Codec.PellixLossless.so";
#endif
}

} // namespace Host
