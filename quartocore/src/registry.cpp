// The creatable-class registry, module and resource-module lists, and the version query.
#include "quarto/registry.h"

#include <algorithm>
#include <new>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <mutex>
#endif

namespace Qto {

namespace {
constexpr std::int32_t kQuartoCoreVersion = 1198;

// The type is held as a pointer to the caller's type_info, so a module has to take its classes out
// while it is still in memory.
struct ClassEntry {
    CreateObjectFunction create;
    const std::type_info* type;
    CUnicodeString name;
};
struct ModuleEntry {
    ModuleHandle module;
    ModuleCallback first;
    ModuleCallback second;
};

// The registry's lock: a slim reader/writer lock on Windows, which every runtime there has (the C++
// library's mutex is not part of every Windows build), std::mutex elsewhere.
#if defined(_WIN32)
class CRegistryLock {
public:
    void lock() noexcept { AcquireSRWLockExclusive(&m_lock); }
    void unlock() noexcept { ReleaseSRWLockExclusive(&m_lock); }

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
};
#else
using CRegistryLock = std::mutex;
#endif

// Holds the lock for one scope.
class CRegistryGuard {
public:
    // The destructor unlocks on every way out, including an exception from a growing vector or a
    // copied entry.
    explicit CRegistryGuard(CRegistryLock& lock) : m_lock(lock) { m_lock.lock(); }
    ~CRegistryGuard() { m_lock.unlock(); }
    CRegistryGuard(const CRegistryGuard&) = delete;
    CRegistryGuard& operator=(const CRegistryGuard&) = delete;

private:
    CRegistryLock& m_lock;
};

// One lock covers all three lists. It is not recursive, so code that holds it must not call
// another registry function that takes it.
struct Registry {
    CRegistryLock lock;
    std::vector<ClassEntry> classes;
    std::vector<ModuleEntry> modules;
    std::vector<ModuleHandle> resourceModules;
    std::int32_t versionOverride = 0;
};

// Never destroyed: a module that a host never unloads still takes its classes out when the process
// ends, after the framework's own static objects are gone.
Registry& TheRegistry() {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    // Built on first use, so static initialisers of other files may register in any order, and C++
    // makes this first call thread-safe. Only the pointer is a static object with an initialiser,
    // and it has no destructor to run at exit.
    static Registry* registry = new (storage) Registry();
    return *registry;
}
} // namespace

// Duplicates are not refused: a name or type registered twice gets two entries.
void RegisterCreateObjectFunction(CreateObjectFunction create, const std::type_info& type,
                                  const CUnicodeString& name) {
    Registry& registry = TheRegistry();
    CRegistryGuard guard(registry.lock);
    registry.classes.push_back(ClassEntry{create, &type, name});
}

void UnregisterCreateObjectFunction(const std::type_info& type) {
    Registry& registry = TheRegistry();
    CRegistryGuard guard(registry.lock);
    // Types are compared by value, not by address, since one type can have several type_info
    // objects across library boundaries. Every entry of the type goes, and an unknown type changes
    // nothing.
    std::erase_if(registry.classes, [&](const ClassEntry& entry) { return *entry.type == type; });
}

// The lock covers only the search. The creation function runs after it is released, so a
// constructor may use the registry itself without deadlock.
CPtr<IObject> CreateObjectByName(const CUnicodeString& name) {
    CreateObjectFunction create = nullptr;
    {
        Registry& registry = TheRegistry();
        CRegistryGuard guard(registry.lock);
        for (const ClassEntry& entry : registry.classes) {
            // The loop runs on after a match, so the newest registration of a name wins. With X
            // registered by class A and then by class B, B is created; once B is unregistered, A
            // is found again.
            if (entry.name == name) create = entry.create;
        }
    }
    return create != nullptr ? create() : CPtr<IObject>();
}

bool IsClassRegistered(const CUnicodeString& name) {
    Registry& registry = TheRegistry();
    CRegistryGuard guard(registry.lock);
    return std::any_of(registry.classes.begin(), registry.classes.end(),
                       [&](const ClassEntry& entry) { return entry.name == name; });
}

std::int32_t GetRegisteredClassCount() {
    Registry& registry = TheRegistry();
    CRegistryGuard guard(registry.lock);
    return static_cast<std::int32_t>(registry.classes.size());
}

void RegisterModule(ModuleHandle module, ModuleCallback first, ModuleCallback second) {
    Registry& registry = TheRegistry();
    CRegistryGuard guard(registry.lock);
    registry.modules.push_back(ModuleEntry{module, first, second});
}

void UnregisterModule(ModuleHandle module) {
    Registry& registry = TheRegistry();
    CRegistryGuard guard(registry.lock);
    // Removes every entry with this handle, however often it was registered; an unknown handle is
    // ignored.
    std::erase_if(registry.modules, [&](const ModuleEntry& entry) { return entry.module == module; });
}

bool IsModuleRegistered(ModuleHandle module) {
    Registry& registry = TheRegistry();
    CRegistryGuard guard(registry.lock);
    return std::any_of(registry.modules.begin(), registry.modules.end(),
                       [&](const ModuleEntry& entry) { return entry.module == module; });
}

std::int32_t GetRegisteredModuleCount() {
    Registry& registry = TheRegistry();
    CRegistryGuard guard(registry.lock);
    return static_cast<std::int32_t>(registry.modules.size());
}

void AddNotUnloadingResourceModule(ModuleHandle module) {
    Registry& registry = TheRegistry();
    CRegistryGuard guard(registry.lock);
    registry.resourceModules.push_back(module);
}

void RemoveResourceModule(ModuleHandle module) {
    Registry& registry = TheRegistry();
    CRegistryGuard guard(registry.lock);
    // Takes out only the first match, unlike UnregisterModule, so each add needs its own removal:
    // removing A from A, B, A leaves B, A.
    auto found = std::find(registry.resourceModules.begin(), registry.resourceModules.end(), module);
    if (found != registry.resourceModules.end()) registry.resourceModules.erase(found);
}

std::int32_t GetResourceModuleCount() {
    Registry& registry = TheRegistry();
    CRegistryGuard guard(registry.lock);
    return static_cast<std::int32_t>(registry.resourceModules.size());
}

ModuleHandle GetResourceModule(std::int32_t index) {
    Registry& registry = TheRegistry();
    CRegistryGuard guard(registry.lock);
    // Removals shift later entries down, so an index holds only until the list changes: once A
    // leaves A, B, C, index 1 answers C instead of B.
    if (index < 0 || index >= static_cast<std::int32_t>(registry.resourceModules.size())) return nullptr;
    return registry.resourceModules[static_cast<std::size_t>(index)];
}

std::int32_t GetQuartoCoreVersion() {
    std::int32_t override = TheRegistry().versionOverride;
    // Zero means no override, so it can never be answered as a version. An override of 1200, for
    // example, makes CVersionCheck record an error and the load is refused.
    return override != 0 ? override : kQuartoCoreVersion;
}

void SetQuartoCoreVersionForTesting(std::int32_t version) {
    TheRegistry().versionOverride = version;
}

} // namespace Qto
