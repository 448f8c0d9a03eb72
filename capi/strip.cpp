// Strips through the codec's core.
#include "strip.h"

#include <limits>
#include <span>

#include "failure.h"
#include "messages.h"
#include "pellixlosslessparams.h"
#include "pellixlosslessservices.h"
#include "referenceimage.h"

namespace PellixC {

namespace {

// The core's creation functions hand back a plain IObject, so the wanted interface is queried from
// it here. The parameter holds its own reference until the query is over.
template <class T> Qto::CPtr<T> Made(Qto::CPtr<Qto::IObject> object) {
    return Qto::CPtr<T>(Qto::QueryInterface<T>(object.Get()));
}

// The API's sizes are unsigned while the decoder's request takes int32. Anything up to 2147483647
// passes through the casts below without turning negative.
constexpr std::uint32_t kMaxDimension = std::numeric_limits<std::int32_t>::max();

} // namespace

Qto::CPtr<Image::IPellixLosslessServices> CoreServices() {
    // Without the module's load, the decoder's report and check-failure messages come from the core.
    Image::InstallStandalonePellixMessages();
    return Made<Image::IPellixLosslessServices>(Image::CreatePellixLosslessServices());
}

Qto::CPtr<Image::IPellixLosslessParams> CoreParams() {
    return Made<Image::IPellixLosslessParams>(Image::CreatePellixLosslessParams());
}

// `width` and `imageHeight` matter only without `rows`, when the empty run list needs a size from
// somewhere; with `rows`, only `start` and `height` are used.
Qto::CPtr<Qto::IReferenceImage> StripReference(const ReferenceRows* rows, std::uint32_t width,
                                               std::uint32_t imageHeight, std::uint32_t start,
                                               std::uint32_t height) {
    if (rows != nullptr) return rows->ForStrip(start, height);
    return Host::CReferenceImage::FromRunLists(static_cast<std::int32_t>(width),
                                               static_cast<std::int32_t>(imageHeight), {});
}

// The checks run from the pointer inwards, and the conversions at the end rely on all of them
// having passed. In mode 1 a `reference` that is passed is ignored.
CheckedStrip CheckStrip(const pellix_strip* strip, const pellix_reference* reference) {
    if (strip == nullptr) throw ArgumentFailure("no strip description");
    if (strip->width == 0 || strip->width > kMaxDimension || strip->image_height == 0 ||
        strip->image_height > kMaxDimension)
        throw ArgumentFailure("an image of " + std::to_string(strip->width) + " x " +
                              std::to_string(strip->image_height) + " pixels cannot be decoded");
    if (strip->mode != PELLIX_MODE_REFERENCE && strip->mode != PELLIX_MODE_PLAIN)
        throw ArgumentFailure("unknown mode " + std::to_string(strip->mode));
    // Written as a subtraction because start + height could wrap in 32 bits; testing `start` first
    // keeps the difference above zero. With 100 rows and start 90, height 10 passes (10 > 10 is
    // false) and 11 is refused.
    if (strip->height == 0 || strip->start >= strip->image_height ||
        strip->height > strip->image_height - strip->start)
        throw ArgumentFailure("rows " + std::to_string(strip->start) + " + " + std::to_string(strip->height) +
                              " are not a strip of an image of " + std::to_string(strip->image_height) +
                              " rows");
    if (strip->code_tables == nullptr) throw ArgumentFailure("the strip has no code-table block");

    CheckedStrip checked;
    std::optional<ReferenceRows> rows;
    if (strip->mode == PELLIX_MODE_REFERENCE) {
        if (reference == nullptr) throw ArgumentFailure("a mode-0 image needs its reference image");
        rows.emplace(*reference);
        // The reference must match the whole image, not the strip: the strip's rows are picked
        // from it afterwards, by `start`.
        rows->RequireSize(strip->width, strip->image_height);
    }
    checked.reference = StripReference(rows ? &*rows : nullptr, strip->width, strip->image_height,
                                       strip->start, strip->height);
    Host::StripRequest& request = checked.request;
    request.width = static_cast<std::int32_t>(strip->width);
    // The mode was checked above, so whatever is not plain is the reference mode.
    request.attributes = strip->mode == PELLIX_MODE_PLAIN ? 1u : 0u;
    request.stripStart = static_cast<std::int32_t>(strip->start);
    request.stripHeight = static_cast<std::int32_t>(strip->height);
    request.codeTables = std::span<const std::uint8_t>(strip->code_tables, strip->code_tables_size);
    // `checked.reference` holds the object behind this pointer, so keep the request together with
    // its CheckedStrip while decoding.
    request.referenceImage = checked.reference.Get();
    return checked;
}

// Meant for unfinished outcomes only: an empty failure text is read as bad data, even if the
// outcome is complete. The code-table text is compared first, since any other text counts as an
// internal error.
pellix_status StatusOf(const Host::StripOutcome& outcome) {
    if (outcome.failure == Host::kUnreadableCodeTables) return PELLIX_ERROR_FORMAT;
    if (!outcome.failure.empty()) return PELLIX_ERROR_INTERNAL;
    return PELLIX_ERROR_DATA;
}

void RequireComplete(const Host::StripOutcome& outcome, const std::string& prefix) {
    if (!outcome.IsComplete()) throw Failure(StatusOf(outcome), prefix + outcome.Problem());
}

} // namespace PellixC
