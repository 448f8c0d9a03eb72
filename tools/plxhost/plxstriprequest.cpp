// A strip of a PLX image as the host's strip driver takes it.
#include "plxhost/plxstriprequest.h"

namespace Pellix {

Host::StripRequest StripRequestFor(const PlxImageView& image, const PlxStripView& strip,
                                   Qto::IReferenceImage* reference) {
    Host::StripRequest request;
    request.width = static_cast<std::int32_t>(image.width);
    request.attributes = image.attributes;
    request.stripStart = static_cast<std::int32_t>(strip.start);
    request.stripHeight = static_cast<std::int32_t>(strip.height);
    request.codeTables = strip.codeTables;
    request.data = strip.data;
    request.referenceImage = reference;
    return request;
}

} // namespace Pellix
