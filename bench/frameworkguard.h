// Framework exceptions (thrown as pointers) turned into std::runtime_error at the bench's edges, so
// that the bench programs report them like any other failure.
#pragma once

#include <stdexcept>
#include <string>

#include "quarto/errors.h"
#include "stripdecoder.h" // Host::Narrow

namespace Bench {

// Runs `action`; a framework exception leaves as std::runtime_error("<what>: <its text>").
template <class Action> auto GuardFramework(const std::string& what, Action&& action) {
    try {
        return action();
    } catch (Qto::CException* e) {
        std::string text = Host::Narrow(e->GetText().GetText());
        e->Delete();
        throw std::runtime_error(what + ": " + text);
    }
}

} // namespace Bench
