// The module's two classes, created by their registered names through the framework, as a host does
// once the module is loaded.
#pragma once

#include "pellixlossless/ipellixlosslessparams.h"
#include "pellixlossless/ipellixlosslessservices.h"
#include "quarto/object.h"

namespace Host {

// Empty when the class is not registered (the module is not loaded).
Qto::CPtr<Image::IPellixLosslessParams> CreateParams();
Qto::CPtr<Image::IPellixLosslessServices> CreateServices();

} // namespace Host
