// Image.Codec.PellixLossless: the module's load and unload. The start hook runs before the module-wide
// objects, which are built in the order below; the entry point then registers the module.
#include <typeinfo>

#include "messages.h"
#include "pellixlosslessparams.h"
#include "pellixlosslessservices.h"
#include "quartostatic.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
extern "C" IMAGE_DOS_HEADER __ImageBase;
#define PELLIX_EXPORT __declspec(dllexport)
#else
#include <dlfcn.h>
#define PELLIX_EXPORT __attribute__((visibility("default")))
#endif

// The module's only export, for the framework; the module never reads or writes it.
extern "C" {
PELLIX_EXPORT int __QuartoUsed = 0;
}

namespace {

using Qto::Static::CModuleObject;

Qto::ModuleHandle ThisModule() noexcept {
#if defined(_WIN32)
    return &__ImageBase;
#else
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&ThisModule), &info);
    return info.dli_fbase;
#endif
}

// Stage 1: runs before any module-wide object of this module is built. With the Microsoft
// toolchain the hook sits in the compiler's segment of the initialiser table, which runs before
// the library segment that holds the module-wide objects; with GCC and Clang's GNU targets,
// constructor priorities give the same order.
void StartHook() {
    Qto::Static::StartHook(ThisModule());
}
#if defined(_MSC_VER)
} // namespace
#pragma section(".CRT$XCC", read)
// External, so that neither compiler nor linker drops the entry that nothing names.
extern "C" __declspec(allocate(".CRT$XCC")) void (*const g_pellixStartHook)() = &StartHook;
namespace {
#pragma init_seg(lib)
#define PELLIX_MODULE_OBJECT
#else
__attribute__((constructor(101))) void RunStartHook() {
    StartHook();
}
#define PELLIX_MODULE_OBJECT __attribute__((init_priority(200)))
#endif

// A report or error message, installed for the decoder while the module is loaded.
class CInstalledMessage {
public:
    CInstalledMessage(Image::PellixMessage kind, const wchar_t* identifier)
        : m_kind(kind), m_message(identifier) {
        Image::InstallPellixMessage(m_kind, &m_message);
    }
    ~CInstalledMessage() { Image::InstallPellixMessage(m_kind, nullptr); }

private:
    Image::PellixMessage m_kind;
    Qto::CMessage m_message;
};

// A creatable class; the module keeps its name for its whole lifetime.
class CRegisteredClass {
public:
    CRegisteredClass(const wchar_t* name, Qto::CreateObjectFunction create, const std::type_info& type)
        : m_name(name), m_type(type) {
        Qto::RegisterCreateObjectFunction(create, m_type, m_name);
    }
    ~CRegisteredClass() { Qto::UnregisterCreateObjectFunction(m_type); }

private:
    Qto::CUnicodeString m_name;
    const std::type_info& m_type;
};

// Stage 2: the module-wide objects, in this order; their clean-ups run in reverse at unload.
PELLIX_MODULE_OBJECT CModuleObject<CInstalledMessage> g_invalidFileMessage(Image::PellixMessage::InvalidFile,
                                                                           Image::kInvalidFileId);
PELLIX_MODULE_OBJECT CModuleObject<CInstalledMessage>
    g_invalidStripSizeMessage(Image::PellixMessage::InvalidStripSize, Image::kInvalidStripSizeId);
PELLIX_MODULE_OBJECT CModuleObject<CRegisteredClass> g_paramsClass(Image::kParamsClassName,
                                                                   &Image::CreatePellixLosslessParams,
                                                                   typeid(Image::CPellixLosslessParams));
PELLIX_MODULE_OBJECT CModuleObject<CRegisteredClass> g_servicesClass(Image::kServicesClassName,
                                                                     &Image::CreatePellixLosslessServices,
                                                                     typeid(Image::CPellixLosslessServices));
PELLIX_MODULE_OBJECT CModuleObject<CInstalledMessage> g_errorMessage(Image::PellixMessage::Error,
                                                                     Image::kErrorId);
PELLIX_MODULE_OBJECT Qto::Static::CResourceModule g_resourceModule;
PELLIX_MODULE_OBJECT Qto::Static::CVersionCheck g_versionCheck;

} // namespace

// Stage 3: the entry point.
#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return Qto::Static::EntryPointAttach() ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
        Qto::Static::Unload();
        return TRUE;
    default:
        return TRUE; // thread attach and detach do nothing
    }
}
#else
namespace {
__attribute__((constructor(300))) void EntryPoint() {
    Qto::Static::EntryPointAttach();
}
__attribute__((destructor(300))) void ExitPoint() {
    Qto::Static::Unload();
}
} // namespace
#endif
