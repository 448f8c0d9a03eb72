// The unit tests link the codec's core without the module: they install the messages themselves,
// before any test runs, so that no test sees these long-lived blocks appear.
#include <gtest/gtest.h>

#include "messages.h"

namespace {
const bool g_installed = [] {
    Image::InstallStandalonePellixMessages();
    return true;
}();
} // namespace
