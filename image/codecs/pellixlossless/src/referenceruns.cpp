// CollectReferenceRuns: one pass over the rows a strip needs, copying each row's run list up to and
// including its end mark, so that decoding never reads the host's image.
#include "referenceruns.h"

#include "quarto/errors.h"
#include "quarto/object.h"

namespace Image {

namespace {

void AppendRowRuns(Qto::IRLEImageReader& reader, std::int32_t row, CReferenceRuns& into) {
    into.rowStarts.Append(into.runs.Count());
    const std::int32_t* entry = reader.GetRowRuns(row);
    try {
        // Every list ends with the end mark, by the host's contract.
        do {
            into.runs.Append(*entry);
        } while (*entry++ != Qto::kEndOfRuns);
    } catch (...) {
        reader.ReleaseRowRuns(row); // a failed allocation still gives the list back
        throw;
    }
    reader.ReleaseRowRuns(row);
}

// The row source's reader, held on its own: the reference to the row source itself goes at once.
Qto::CPtr<Qto::IRLEImageReader> RowReaderOf(Qto::IReferenceImage& image) {
    Qto::CPtr<Qto::IRLEImageReader> reader;
    {
        Qto::CPtr<Qto::IObject> rowSource = image.GetRowSource();
        reader = Qto::QueryInterface<Qto::IRLEImageReader>(rowSource.Get());
    }
    Qto::Require(static_cast<bool>(reader));
    return reader;
}

} // namespace

void CollectReferenceRuns(Qto::IReferenceImage& image, std::int32_t imageHeight, std::int32_t start,
                          std::int32_t end, CReferenceRuns& into) {
    Qto::Require(start >= 0 && start < end && end <= imageHeight);
    into.runs.SetCount(0);
    into.rowStarts.SetCount(0);
    const Qto::CPtr<Qto::IRLEImageReader> reader = RowReaderOf(image);
    // The row below the strip is needed too, when the image has one.
    const std::int32_t last = end < imageHeight - 1 ? end : imageHeight - 1;
    for (std::int32_t row = start; row <= last; ++row) AppendRowRuns(*reader, row, into);
}

} // namespace Image
