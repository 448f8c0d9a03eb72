// Per-module start-up glue (see quartostatic.h).
#include "quartostatic.h"

namespace Qto::Static {

namespace {
void DoNothing() {}

constexpr std::int32_t kMaxCleanups = 32;
struct CleanupEntry {
    Cleanup cleanup;
    void* context;
};
CleanupEntry g_cleanups[kMaxCleanups];
std::int32_t g_cleanupCount = 0;

ModuleHandle g_module = nullptr;
bool g_loaded = false; // between a load's start hook and its unload

// Entries run last registered first: A, B, C run as C, B, A. Each leaves the list before its call,
// so the count is back at 0 for the next load.
void RunCleanups() noexcept {
    while (g_cleanupCount > 0) {
        --g_cleanupCount;
        g_cleanups[g_cleanupCount].cleanup(g_cleanups[g_cleanupCount].context);
    }
}
} // namespace

// The static part opens first: an internal error outside it would be raised through noexcept code.
void StartHook(ModuleHandle module) noexcept {
    BeginStaticPart();
    RunRecorded([&] {
        // Recording the same handle again is accepted; only a different one counts as an error.
        if (g_module != nullptr && g_module != module) InternalError();
    });
    g_module = module;
    g_loaded = true;
}

ModuleHandle GetRecordedModuleHandle() noexcept {
    return g_module;
}

void AddCleanup(Cleanup cleanup, void* context) noexcept {
    if (g_cleanupCount == kMaxCleanups) {
        InternalError();
        return;
    }
    g_cleanups[g_cleanupCount++] = CleanupEntry{cleanup, context};
}

bool EntryPointAttach() noexcept {
    RunRecorded([] { RegisterModule(g_module, &DoNothing, &DoNothing); });
    EndStaticPart();
    // The error flag outlives EndStaticPart and is cleared only when the next outermost static
    // part opens. It must therefore be read before Unload, which opens one.
    if (!HasStaticPartError()) return true;
    Unload();
    return false;
}

void Unload() noexcept {
    // The flag drops before any work, so when a refused load has already unloaded itself, a later
    // call does nothing.
    if (!g_loaded) return;
    g_loaded = false;
    BeginStaticPart();
    RunRecorded([] { UnregisterModule(g_module); });
    RunCleanups();
    EndStaticPart();
}

CResourceModule::CResourceModule() noexcept {
    RunRecorded([this] {
        if (g_module == nullptr) {
            InternalError();
            return;
        }
        AddNotUnloadingResourceModule(g_module);
        // Registered only after the add has succeeded, so a throwing add leaves no removal behind.
        // The context goes unused because g_module keeps its value through Unload.
        AddCleanup(
            [](void*) noexcept {
                RunRecorded([] {
                    if (g_module == nullptr)
                        InternalError();
                    else
                        RemoveResourceModule(g_module);
                });
            },
            this);
    });
}

CVersionCheck::CVersionCheck() noexcept {
    RunRecorded([] {
        if (GetQuartoCoreVersion() != kRequiredVersion) InternalError();
    });
}

} // namespace Qto::Static
