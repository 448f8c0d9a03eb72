// Per-module start-up glue: the module handle, the static part around load and unload, the clean-ups
// of the module-wide objects, the resource-module entry and the framework version check.
//
// Load runs in three stages: the start hook (before any module-wide object is built), the
// module-wide objects in their order (each registers its own clean-up), and the entry point, which
// registers the module and closes the static part. Unload mirrors it. A refused load runs the whole
// unload at once, so nothing built stays registered.
#pragma once

#include <cstdint>
#include <new>

#include "quarto/errors.h"
#include "quarto/registry.h"

namespace Qto::Static {

// Stage 1 of load: opens the static part, then records the module handle (an internal error, recorded
// there, if another one is already recorded).
void StartHook(ModuleHandle module) noexcept;
ModuleHandle GetRecordedModuleHandle() noexcept;

// Stage 3 of load: registers the module and closes the static part. Answers false, after the unload
// has run, when an error was recorded during the load.
bool EntryPointAttach() noexcept;
// The whole unload: entry point, clean-ups in reverse order, end hook. Runs once per load.
void Unload() noexcept;

// Module-wide objects register their clean-ups here as they are built (no allocation).
using Cleanup = void (*)(void* context) noexcept;
void AddCleanup(Cleanup cleanup, void* context) noexcept;

// Runs a stage of the load inside the static part: any exception becomes a recorded error, so that
// the load is refused instead of the process ending inside the library load (a framework registry
// may raise std::bad_alloc as well as its own exceptions).
template <class Action> void RunRecorded(Action&& action) noexcept {
    try {
        action();
    } catch (CException* e) {
        e->Delete();
        GenerateInternalError(0, L"", L"", L"quartostatic", 0, 0);
    } catch (...) {
        GenerateInternalError(0, L"", L"", L"quartostatic", 0, 0);
    }
}

// A module-wide object built in place at load and destroyed by its clean-up at unload.
template <class T> class CModuleObject {
public:
    template <class... Args> explicit CModuleObject(Args&&... args) noexcept {
        RunRecorded([&] {
            new (m_storage) T(static_cast<Args&&>(args)...);
            m_built = true;
            AddCleanup(&Destroy, this);
        });
    }
    CModuleObject(const CModuleObject&) = delete;
    CModuleObject& operator=(const CModuleObject&) = delete;

    bool IsBuilt() const noexcept { return m_built; }
    T& Get() noexcept { return *std::launder(reinterpret_cast<T*>(m_storage)); }

private:
    static void Destroy(void* context) noexcept {
        auto* self = static_cast<CModuleObject*>(context);
        if (self->m_built) self->Get().~T();
        self->m_built = false;
    }

    alignas(T) unsigned char m_storage[sizeof(T)];
    bool m_built = false;
};

// The module as a resource module of the framework, for its whole life.
class CResourceModule {
public:
    CResourceModule() noexcept;
};

// The framework version this module needs; any other makes the load fail. Registers no clean-up.
class CVersionCheck {
public:
    static constexpr std::int32_t kRequiredVersion = 1198;
    CVersionCheck() noexcept;
};

} // namespace Qto::Static
