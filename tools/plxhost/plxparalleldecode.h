// Decoding a whole PLX image through the loaded module, one decoder per strip, strips on several
// threads, rows handed on in strip order: the one parallel decode of the tool and the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "formats/netpbm.h"
#include "formats/plx.h"
#include "pellixlossless/ipellixlosslessservices.h"

namespace Pellix {

struct PlxDecodeOptions {
    std::int32_t threads = 0; // 0: the machine's cores; never more than the strips
    // A strip's data goes to its decoder in one chunk, and its rows come out into the image in one
    // buffer, so that the decoder writes them in place: smaller ones are for tests of the protocol.
    std::int32_t chunkSize = INT32_MAX;
    std::int32_t bufferSize = INT32_MAX;
    bool check = true; // false: the container's CRCs and the strips' data ends go unchecked
};

// Takes the rows of strip `index` (its first row `firstRow`); called in strip order, one at a time.
// The rows' memory goes on to a later strip once the sink returns.
using PlxRowSink =
    std::function<void(std::size_t index, std::uint32_t firstRow, std::span<const std::uint8_t> rows)>;
// Told how many strips of `count` are handed on so far; called under the same lock as the sink.
using PlxProgress = std::function<void(std::size_t written, std::size_t count)>;

// "strip 3 (rows 96-127)".
std::string PlxStripName(std::size_t index, const PlxStripView& strip);

// The workers a decode of `strips` strips runs with `threads` asked (0: one per logical CPU).
std::int32_t PlxWorkersFor(std::int32_t threads, std::size_t strips) noexcept;

// Decodes strip `index` of `image` into `rows` (width × the strip's height bytes) on this thread;
// `mask` is the reference image of a mode-0 image (null for mode 1). Returns what went wrong
// ("strip 3 (rows 96-127): ..."), or empty; the rows are whole only when nothing did.
std::string DecodePlxStrip(Image::IPellixLosslessServices& services, const PlxImageView& image,
                           std::size_t index, const PackedBilevelImage* mask, const PlxDecodeOptions& options,
                           std::uint8_t* rows);

// Decodes every strip, shared out in order to the workers (this thread one of them); no worker runs
// more than a strip per worker ahead of the one being handed on, so the rows held stay within about
// that many strips. Returns the problem of the first bad strip by index whatever the threads, or
// empty; after a problem no later strip starts. An exception of the sink is rethrown at the end.
std::string DecodePlxImage(Image::IPellixLosslessServices& services, const PlxImageView& image,
                           const PackedBilevelImage* mask, const PlxDecodeOptions& options,
                           const PlxRowSink& sink, const PlxProgress& progress = {});

// As DecodePlxImage, but every strip decodes straight into its place in `pixels` (width × height
// bytes, row after row), which the caller holds: no rows are held or copied besides, and no worker
// waits for the strips before its own. The sink, when given, sees each strip's rows in `pixels`.
std::string DecodePlxImageInto(Image::IPellixLosslessServices& services, const PlxImageView& image,
                               const PackedBilevelImage* mask, const PlxDecodeOptions& options,
                               std::span<std::uint8_t> pixels, const PlxRowSink& sink = {},
                               const PlxProgress& progress = {});

} // namespace Pellix
