// A strip of a PLX image as the host's strip driver takes it: the tool and the end-to-end tests hand
// PLX strips to the loaded module through this one translation.
#pragma once

#include "formats/plx.h"
#include "stripdecoder.h"

namespace Pellix {

// The request for `strip` of `image`, with `reference` as its reference image (it must outlive the
// request). The request points into the strip's bytes; chunk and buffer sizes keep their defaults.
Host::StripRequest StripRequestFor(const PlxImageView& image, const PlxStripView& strip,
                                   Qto::IReferenceImage* reference);

} // namespace Pellix
