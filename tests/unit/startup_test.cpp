// The start-up glue of a module, driven as a library load drives it: a load whose start hook finds
// another module handle, or whose module-wide objects fail with exceptions that are not the
// framework's, is refused, and everything it built is taken down again; the process goes on.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <tuple>
#include <typeinfo>

#include "quarto/registry.h"
#include "quartostatic.h"

namespace {

const wchar_t* const kClassName = L"Test.StartUpClass";

Qto::CPtr<Qto::IObject> CreateNothing() {
    return {};
}

// A module-wide object that registers a class for its lifetime.
class CRegisteredClass {
public:
    CRegisteredClass() {
        Qto::RegisterCreateObjectFunction(&CreateNothing, typeid(CRegisteredClass), kClassName);
    }
    ~CRegisteredClass() { Qto::UnregisterCreateObjectFunction(typeid(CRegisteredClass)); }
};

// A module-wide object whose construction fails as a standard library or a host's code may.
template <class Exception> struct CFailingObject {
    CFailingObject() { throw Exception("start-up failed"); }
};
struct CBadAlloc {
    CBadAlloc() { throw std::bad_alloc(); }
};

// One load of a module with `Objects` as its module-wide objects; answers what the entry point says.
template <class... Objects> bool Load(Qto::ModuleHandle module) {
    Qto::Static::StartHook(module);
    [[maybe_unused]] Qto::Static::CModuleObject<CRegisteredClass> registered;
    [[maybe_unused]] std::tuple<Qto::Static::CModuleObject<Objects>...> objects;
    const bool loaded = Qto::Static::EntryPointAttach();
    if (loaded) {
        EXPECT_TRUE(Qto::IsClassRegistered(kClassName));
        EXPECT_TRUE(Qto::IsModuleRegistered(module));
        Qto::Static::Unload();
    }
    EXPECT_FALSE(Qto::IsClassRegistered(kClassName)) << "a class stayed registered";
    EXPECT_FALSE(Qto::IsModuleRegistered(module));
    return loaded;
}

// The recorded module handle stays for the process, so one test runs the loads in order.
TEST(ModuleStartUp, FailuresOfAnyKindRefuseTheLoad) {
    static int first = 0, second = 0;
    EXPECT_TRUE(Load<>(&first));
    EXPECT_FALSE(Load<CBadAlloc>(&first)) << "std::bad_alloc";
    EXPECT_FALSE(Load<CFailingObject<std::runtime_error>>(&first)) << "std::runtime_error";
    EXPECT_TRUE(Load<>(&first)) << "the same module loads again";
    // Another handle than the one recorded: the internal error is recorded in the static part, which
    // the start hook opens first, and the load is refused.
    EXPECT_FALSE(Load<>(&second));
}

} // namespace
