// One strip through the codec's core, without the module registry: the services and parameters come
// from the core's own creation functions, the push-and-pull driving from the host's strip driver.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pellix/pellix.h"
#include "pellixlossless/ipellixlosslessparams.h"
#include "pellixlossless/ipellixlosslessservices.h"
#include "reference.h"
#include "stripdecoder.h"

namespace PellixC {

// The core's two classes, made directly.
Qto::CPtr<Image::IPellixLosslessServices> CoreServices();
Qto::CPtr<Image::IPellixLosslessParams> CoreParams();

// The reference image a strip's decoder reads: the strip's rows of `rows` in mode 0; without `rows`
// (mode 1) one without runs, which only gives the image's size.
Qto::CPtr<Qto::IReferenceImage> StripReference(const ReferenceRows* rows, std::uint32_t width,
                                               std::uint32_t imageHeight, std::uint32_t start,
                                               std::uint32_t height);

// A caller's strip description checked (Failure otherwise) and turned into the driver's request; the
// request points into the caller's code tables and holds the strip's reference image.
struct CheckedStrip {
    Host::StripRequest request;
    Qto::CPtr<Qto::IReferenceImage> reference;
};
CheckedStrip CheckStrip(const pellix_strip* strip, const pellix_reference* reference);

// The status of an unfinished outcome: the data's fault, or the decoder's refusal.
pellix_status StatusOf(const Host::StripOutcome& outcome);

// Throws a Failure unless the outcome is complete; the message starts with `prefix`.
void RequireComplete(const Host::StripOutcome& outcome, const std::string& prefix = {});

} // namespace PellixC
