// IObject's out-of-line operations.
#include "quarto/object.h"

namespace Qto {

void IObject::Invoke(void*) {
    FailInternalError();
}

IObject::~IObject() = default;

} // namespace Qto
