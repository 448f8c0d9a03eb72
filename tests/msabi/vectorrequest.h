// A conformance vector's strip as the host's strip driver takes it: for the Microsoft-ABI host test
// and the decode benchmark that every build has.
#pragma once

#include "referenceimage.h"
#include "stripdecoder.h"
#include "vectorfiles.h"

namespace AbiTest {

// The strip's geometry, code tables and data, against `reference`; chunk and buffer sizes left to
// the caller.
inline Host::StripRequest StripRequestFor(const VectorCase& entry, const VectorStrip& strip,
                                          Host::CReferenceImage* reference) {
    Host::StripRequest request;
    request.width = entry.width;
    request.attributes = entry.withoutReference ? 1 : 0;
    request.stripStart = strip.start;
    request.stripHeight = strip.height;
    request.codeTables = strip.codeTables;
    request.data = strip.data;
    request.referenceImage = reference;
    return request;
}

} // namespace AbiTest
