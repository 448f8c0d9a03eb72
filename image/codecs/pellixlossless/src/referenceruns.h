// The decoder's copy of the reference image's run lists: the lists of the rows it needs, back to back,
// and where each row's list begins.
#pragma once

#include <cstdint>

#include "quarto/hostobjects.h"
#include "quarto/pointerarray.h"

namespace Image {

struct CReferenceRuns {
    // The run lists of the collected rows in row order, each ended by Qto::kEndOfRuns.
    Qto::CGrowArray<std::int32_t, 8> runs;
    // Entry k: index in runs of the list of row (start + k).
    Qto::CGrowArray<std::int32_t, 8> rowStarts;
};

// Copies the run lists of rows start .. min(end, imageHeight - 1) from the image's row reader into
// `into` (counts reset first, storage kept). Internal error unless 0 <= start < end <= imageHeight,
// raised before the image is asked anything, or when the row source lacks IRLEImageReader.
void CollectReferenceRuns(Qto::IReferenceImage& image, std::int32_t imageHeight, std::int32_t start,
                          std::int32_t end, CReferenceRuns& into);

} // namespace Image
