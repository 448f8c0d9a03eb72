// The framework's registries: creatable classes by name, modules, resource modules, and the version.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "quarto/export.h"
#include "quarto/object.h"
#include "quarto/unicodestring.h"

namespace Qto {

// A creation function returns the first counted reference to a new object.
using CreateObjectFunction = CPtr<IObject> (*)();
using ModuleHandle = void*;
using ModuleCallback = void (*)();

QTO_API void RegisterCreateObjectFunction(CreateObjectFunction create, const std::type_info& type,
                                          const CUnicodeString& name);
QTO_API void UnregisterCreateObjectFunction(const std::type_info& type);

// For hosts: a new object of the class registered under `name`, or an empty reference.
QTO_API CPtr<IObject> CreateObjectByName(const CUnicodeString& name);
QTO_API bool IsClassRegistered(const CUnicodeString& name);
QTO_API std::int32_t GetRegisteredClassCount();

QTO_API void RegisterModule(ModuleHandle module, ModuleCallback first, ModuleCallback second);
QTO_API void UnregisterModule(ModuleHandle module);
QTO_API bool IsModuleRegistered(ModuleHandle module);
QTO_API std::int32_t GetRegisteredModuleCount();

QTO_API void AddNotUnloadingResourceModule(ModuleHandle module);
QTO_API void RemoveResourceModule(ModuleHandle module);
// For tests: the resource modules in the order they were added.
QTO_API std::int32_t GetResourceModuleCount();
QTO_API ModuleHandle GetResourceModule(std::int32_t index);

// The framework version (1198); tests may make it answer another number (0 restores it).
QTO_API std::int32_t GetQuartoCoreVersion();
QTO_API void SetQuartoCoreVersionForTesting(std::int32_t version);

} // namespace Qto
