// The one entry of the targets that take their bytes apart into a case: the decoder's messages
// installed before the first input, then each case taken and checked, with no framework block left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzzcheck.h"
#include "fuzzinput.h"
#include "messages.h"

namespace Fuzz {

// One input for LLVMFuzzerTestOneInput: `takeCase(input)` gives the case, or an optional case that
// is empty when the bytes make none; `runCase(case, input)` checks it and may take more of the
// input. The case is made before the live-block count is taken and outlives the check, so its own
// storage (standard containers only) does not count. The first call installs the texts that the
// decoder's reports and errors are made of.
template <typename TakeCase, typename RunCase>
int RunOneInput(const std::uint8_t* data, std::size_t size, TakeCase takeCase, RunCase runCase) {
    [[maybe_unused]] static const bool messagesInstalled = (Image::InstallStandalonePellixMessages(), true);
    CFuzzInput input(data, size);
    std::optional c = takeCase(input); // optional<Case> from a Case and from an optional<Case> alike
    if (!c) return 0;
    CLiveBlockGuard guard;
    runCase(*c, input);
    return 0;
}

} // namespace Fuzz
