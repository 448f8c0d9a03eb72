// Segment routines that decode nothing and differ by class, so that a test or a fuzzer can tell which
// routine a classification gave a segment. Header-only, for the fuzz targets too.
#pragma once

#include <cstdint>

#include "pixelclasses.h"

namespace PellixTest {

template <std::int32_t Context>
bool MarkerRoutine(Image::CCarefulRowState&, std::uint8_t*& pixel, std::uint8_t*) {
    pixel += Context; // a body of its own, so that no two are folded into one
    return false;
}

inline constexpr Image::CSegmentRoutines kMarkerRoutines{
    {&MarkerRoutine<0>, &MarkerRoutine<1>, &MarkerRoutine<2>, &MarkerRoutine<3>}};

} // namespace PellixTest
