// The module's classes by name, through the framework's registry.
#include "classfactory.h"

#include "quarto/registry.h"

namespace Host {

namespace {
// Creates an object by its registered name, then queries it for interface T; the two public
// functions differ only in interface and name. The local CPtr holds the object while it is
// queried.
template <class T> Qto::CPtr<T> CreateByName(const wchar_t* name) {
    Qto::CPtr<Qto::IObject> object = Qto::CreateObjectByName(Qto::CUnicodeString(name));
    return Qto::CPtr<T>(Qto::QueryInterface<T>(object.Get()));
}
} // namespace

Qto::CPtr<Image::IPellixLosslessParams> CreateParams() {
    return CreateByName<Image::IPellixLosslessParams>(Image::kParamsClassName);
}

Qto::CPtr<Image::IPellixLosslessServices> CreateServices() {
    return CreateByName<Image::IPellixLosslessServices>(Image::kServicesClassName);
}

} // namespace Host
