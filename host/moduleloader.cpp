// Loading a codec module into the framework as a host does.
#include "moduleloader.h"

#include "quarto/registry.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace Host {

namespace {
template <class T> Qto::CPtr<T> CreateByName(const wchar_t* name) {
    // The class is created as a plain IObject and then asked for T; `object` holds its reference
    // until the result has been built.
    Qto::CPtr<Qto::IObject> object = Qto::CreateObjectByName(Qto::CUnicodeString(name));
    return Qto::CPtr<T>(Qto::QueryInterface<T>(object.Get()));
}
} // namespace

bool CModuleLoader::Load(const std::filesystem::path& path) {
    // The module of an earlier Load goes first, so one loader holds at most one module, and after
    // a failed load it holds none.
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
    // The module registers while dlopen runs, hence the count taken before it. RTLD_NOW makes an
    // unresolved function fail here instead of at its first call; RTLD_LOCAL keeps the module's
    // symbols from resolving those of libraries loaded later.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // Reading dlerror() clears it, so it is called once and its result kept for both the null
        // test and the text.
        const char* reason = dlerror();
        m_error =
            "cannot load module " + path.string() + ": " + (reason != nullptr ? reason : "unknown error");
        return false;
    }
    if (Qto::GetRegisteredModuleCount() == modulesBefore) {
        // dlopen itself succeeded, so its reference must be given back; m_handle is still null
        // from Unload.
        dlclose(module);
        m_error = "module " + path.string() + " refused to load";
        return false;
    }
    m_handle = module;
#endif
    return true;
}

void CModuleLoader::Unload() {
    if (m_handle == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(m_handle));
#else
    dlclose(m_handle);
#endif
    // Makes IsLoaded() false and keeps the destructor from releasing the same handle again.
    m_handle = nullptr;
}

Qto::CPtr<Image::IPellixLosslessParams> CModuleLoader::CreateParams() {
    return CreateByName<Image::IPellixLosslessParams>(Image::kParamsClassName);
}

Qto::CPtr<Image::IPellixLosslessServices> CModuleLoader::CreateServices() {
    return CreateByName<Image::IPellixLosslessServices>(Image::kServicesClassName);
}

std::filesystem::path CModuleLoader::DefaultModulePath() {
#if defined(_WIN32)
    wchar_t buffer[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::filesystem::path program(std::wstring(buffer, length));
    return program.parent_path() / L"Image.Codec.PellixLossless.dll";
#else
    std::error_code error;
    // With the error argument a failed read gives an empty path instead of throwing, and the
    // result is then the bare file name.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return program.parent_path() / "Image.Codec.PellixLossless.so";
#endif
}

} // namespace Host
