// The one-shot entry points of the C API: version, container information, whole images and single
// strips decoded into the caller's rows, and encoding to a PLX container in memory.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

#include "encoder/imageencoder.h"
#include "encoder/quantiser.h"
#include "failure.h"
#include "formats/plx.h"
#include "plxhost/plxparalleldecode.h"
#include "plxhost/plxstriprequest.h"
#include "quarto/memory.h"
#include "strip.h"

namespace {

using PellixC::ArgumentFailure;

constexpr std::uint32_t kDefaultStripRows = 512;
// The largest int32. Chunk sizes, window sizes and image dimensions are all narrowed to int32
// below, so this is the bound they are held to before the cast.
constexpr std::int32_t kWholeBuffer = std::numeric_limits<std::int32_t>::max();

// The container in the caller's memory, read where it is.
Pellix::PlxImageView ReadContainer(const std::uint8_t* plx, std::size_t size) {
    if (plx == nullptr) throw ArgumentFailure("no PLX data");
    return Pellix::ReadPlxView(std::span<const std::uint8_t>(plx, size));
}

// Rows hold one byte per pixel, so the stride must be at least the width. The sign is tested first
// because a negative stride cast to 64 unsigned bits would be huge and pass: -1 would become 2^64
// - 1. Rows stored bottom-up are therefore refused.
void RequireRows(const std::uint8_t* rows, std::ptrdiff_t stride, std::uint32_t width) {
    if (rows == nullptr) throw ArgumentFailure("no memory for the decoded rows");
    if (stride < 0 || std::uint64_t(stride) < width)
        throw ArgumentFailure("the row stride " + std::to_string(stride) + " is below the width " +
                              std::to_string(width));
}

// The whole strip is pushed at once and pulled into the caller's rows.
void DecodeWhole(Host::StripRequest& request, std::uint8_t* rows, std::ptrdiff_t stride,
                 const std::string& prefix) {
    // The lower bound of 1 keeps empty strip data from asking for chunks of size 0, and the upper
    // bound keeps the cast within int32.
    request.chunkSize =
        static_cast<std::int32_t>(std::clamp<std::size_t>(request.data.size(), 1, kWholeBuffer));
    request.bufferSize = kWholeBuffer;
    Qto::CPtr<Image::IPellixLosslessServices> services = PellixC::CoreServices();
    Qto::CPtr<Image::IPellixLosslessParams> params = PellixC::CoreParams();
    // The prefix is put before a failure's text, so that an error in a multi-strip image names its
    // strip. A single strip passes an empty one.
    PellixC::RequireComplete(
        Host::DecodeStripInto(*services, *params, request, Host::RowTarget{rows, stride}), prefix);
}

// `pixels` stands for row 0 of the whole image, even when decoding begins at a later strip. A
// strip that starts at row 1024 is written at pixels + 1024 * stride, and the rows of strips not
// asked for are left untouched.
int DecodeStrips(const std::uint8_t* plx, std::size_t size, const pellix_reference* reference,
                 std::uint32_t first, std::uint32_t count, std::uint8_t* pixels, std::ptrdiff_t stride) {
    const Pellix::PlxImageView image = ReadContainer(plx, size);
    const std::size_t strips = image.strips.size();
    if (first >= strips)
        throw ArgumentFailure("strip " + std::to_string(first) + " asked for, the image has " +
                              std::to_string(strips));
    // Cutting the count to the strips that remain before adding keeps the sum from wrapping for a
    // very large count. With 5 strips, first 3 and count 10, the end is 3 + min(10, 2) = 5. A
    // count of 0 decodes nothing but still goes through the checks below.
    const std::size_t end = first + std::min<std::size_t>(count, strips - first);
    RequireRows(pixels, stride, image.width);
    // The reference is checked and indexed once, before any row is written, and then serves every
    // strip of the loop. It stays empty for a mode-1 image, where a reference the caller passed is
    // ignored.
    std::optional<PellixC::ReferenceRows> rows;
    if (!image.WithoutReference()) {
        if (reference == nullptr) throw ArgumentFailure("a mode-0 image needs its reference image");
        rows.emplace(*reference);
        rows->RequireSize(image.width, image.height);
    }
    // A strip that fails leaves the loop by its exception; the rows of the strips before it stay
    // in the caller's memory.
    for (std::size_t index = first; index < end; ++index) {
        const Pellix::PlxStripView& strip = image.strips[index];
        // Held in a local until the end of the loop body, because the request receives only the
        // plain pointer and DecodeWhole still works with it.
        const Qto::CPtr<Qto::IReferenceImage> stripReference = PellixC::StripReference(
            rows ? &*rows : nullptr, image.width, image.height, strip.start, strip.height);
        Host::StripRequest request = Pellix::StripRequestFor(image, strip, stripReference.Get());
        DecodeWhole(request, pixels + std::ptrdiff_t(strip.start) * stride, stride,
                    Pellix::PlxStripName(index, strip) + ": ");
    }
    return PELLIX_OK;
}

// Here `rows` is the strip's own first row, unlike in DecodeStrips, where the caller's pointer is
// row 0 of the image. CheckStrip runs first, before the width is read from the strip.
int DecodeStrip(const pellix_strip* strip, const std::uint8_t* data, std::size_t size,
                const pellix_reference* reference, std::uint8_t* rows, std::ptrdiff_t stride) {
    PellixC::CheckedStrip checked = PellixC::CheckStrip(strip, reference);
    RequireRows(rows, stride, strip->width);
    if (data == nullptr && size > 0) throw ArgumentFailure("no strip data");
    // Only a view of the caller's bytes, so they must stay in place and unchanged until the call
    // returns. Null data gets this far only with size 0, which gives an empty view.
    checked.request.data = std::span<const std::uint8_t>(data, size);
    DecodeWhole(checked.request, rows, stride, {});
    return PELLIX_OK;
}

int Info(const std::uint8_t* plx, std::size_t size, pellix_image_info* info, pellix_strip_summary* strips,
         std::size_t capacity) {
    if (info == nullptr) throw ArgumentFailure("no place for the image information");
    const Pellix::PlxImageView image = ReadContainer(plx, size);
    *info = pellix_image_info{image.width, image.height,
                              image.WithoutReference() ? PELLIX_MODE_PLAIN : PELLIX_MODE_REFERENCE,
                              static_cast<std::uint32_t>(image.strips.size())};
    // The image information already holds the full strip count, so a caller can ask once without
    // an array, allocate that many summaries and ask again. If the array is too short it is filled
    // as far as it goes: with 5 strips and a capacity of 3, three are written and the count still
    // says 5.
    if (strips == nullptr) return PELLIX_OK;
    for (std::size_t i = 0; i < std::min(capacity, image.strips.size()); ++i) {
        const Pellix::PlxStripView& strip = image.strips[i];
        strips[i] =
            pellix_strip_summary{strip.start, strip.height,
                                 static_cast<std::uint32_t>(strip.codeTables.size()), strip.data.size()};
    }
    return PELLIX_OK;
}

// The mode-0 mask: the caller's, or the pixels below the threshold.
Pellix::BilevelImage MaskOf(const Pellix::GreyImage& image, const pellix_encode_options& options) {
    // A mask from the caller wins, and the threshold is then not even checked. It must have
    // exactly the image's size, and Pixels refuses one given as run lists.
    if (options.mask != nullptr) {
        const PellixC::ReferenceRows rows(*options.mask);
        rows.RequireSize(static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height));
        return rows.Pixels();
    }
    // Both ends are useful: 0 marks no pixel and 256 marks all of them, since a pixel is at most
    // 255. With 128, a pixel of 127 gives 1 and one of 128 gives 0.
    if (options.threshold < 0 || options.threshold > 256)
        throw ArgumentFailure("the threshold " + std::to_string(options.threshold) + " is outside 0 to 256");
    Pellix::BilevelImage mask{image.width, image.height, std::vector<std::uint8_t>(image.pixels.size())};
    std::transform(image.pixels.begin(), image.pixels.end(), mask.pixels.begin(),
                   [&](std::uint8_t pixel) { return static_cast<std::uint8_t>(pixel < options.threshold); });
    return mask;
}

// With `exact`, the first pixel that quantising changes is an error.
void RequireExact(const Pellix::GreyImage& image, bool withoutReference) {
    // The pixels go to levels and back to bytes, which gives the values a decoded image would
    // hold; any difference from the input is a loss.
    const std::vector<std::uint8_t> kept =
        Pellix::LevelsToBytes(Pellix::QuantiseToLevels(image.pixels, withoutReference), withoutReference);
    const auto differs = std::mismatch(kept.begin(), kept.end(), image.pixels.begin());
    if (differs.first == kept.end()) return;
    // The offset counts packed pixels in row order, so it splits into row and column: at width
    // 100, offset 250 is row 2, column 50.
    const std::size_t at = std::size_t(differs.first - kept.begin());
    throw ArgumentFailure("not exactly representable in mode " + std::to_string(withoutReference ? 1 : 0) +
                          ": the pixel at row " + std::to_string(at / std::size_t(image.width)) +
                          ", column " + std::to_string(at % std::size_t(image.width)) + " (" +
                          std::to_string(*differs.second) + ") would become " +
                          std::to_string(*differs.first));
}

Pellix::GreyImage GreyOf(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                         std::ptrdiff_t stride) {
    if (pixels == nullptr) throw ArgumentFailure("no pixels to encode");
    // Checked before the casts to int32 and before any memory is taken.
    if (width == 0 || height == 0 || width > std::uint32_t(kWholeBuffer) ||
        height > std::uint32_t(kWholeBuffer))
        throw ArgumentFailure("an image of " + std::to_string(width) + " x " + std::to_string(height) +
                              " pixels cannot be encoded");
    RequireRows(pixels, stride, width);
    // The size is multiplied as size_t, since a 32-bit product could wrap: 65536 x 65536 would
    // come out as 0.
    Pellix::GreyImage image{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                            std::vector<std::uint8_t>(std::size_t(width) * height)};
    // Copied row by row because the stride may exceed the width; the packed image has no padding
    // between its rows.
    for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(image.pixels.data() + std::size_t(y) * width, pixels + std::ptrdiff_t(y) * stride, width);
    return image;
}

int Encode(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::ptrdiff_t stride,
           const pellix_encode_options* options, std::uint8_t** plx, std::size_t* size) {
    // These pointers are tested before the outputs are cleared through them. Any later failure
    // then leaves the caller with a null container and size 0, not with stale values.
    if (options == nullptr || plx == nullptr || size == nullptr)
        throw ArgumentFailure("encoding needs its options and a place for the container");
    *plx = nullptr;
    *size = 0;
    if (options->mode != PELLIX_MODE_REFERENCE && options->mode != PELLIX_MODE_PLAIN)
        throw ArgumentFailure("unknown mode " + std::to_string(options->mode));
    const bool withoutReference = options->mode == PELLIX_MODE_PLAIN;
    if (withoutReference && options->mask != nullptr)
        throw ArgumentFailure("mode 1 encodes without a reference image");
    // Tested ahead of GreyOf, so that an image too wide for mode 0 is refused before its pixels
    // are copied.
    if (!withoutReference && width > PellixC::kMaxWidthWithReference)
        throw ArgumentFailure("mode 0 takes images at most " +
                              std::to_string(PellixC::kMaxWidthWithReference) + " pixels wide, this one is " +
                              std::to_string(width) + " (mode 1 takes wider ones)");
    // Zero selects the default of 512 rows. Any other value must be a multiple of 32: 64 passes,
    // 48 leaves 16 and is refused.
    const std::uint32_t stripRows = options->strip_rows == 0 ? kDefaultStripRows : options->strip_rows;
    if (stripRows % 32 != 0 || stripRows > std::uint32_t(kWholeBuffer))
        throw ArgumentFailure("the strip rows " + std::to_string(stripRows) + " are not a multiple of 32");

    const Pellix::GreyImage image = GreyOf(pixels, width, height, stride);
    if (options->exact) RequireExact(image, withoutReference);
    // Filled for mode 0 only; in mode 1 EncodeImage gets a null pointer instead.
    std::optional<Pellix::BilevelImage> mask;
    if (!withoutReference) mask = MaskOf(image, *options);
    const std::vector<std::uint8_t> bytes = Pellix::WritePlx(
        Pellix::EncodeImage(image, mask ? &*mask : nullptr, static_cast<std::int32_t>(stripRows)));
    // The container is copied into a block from the allocator that pellix_free gives back to, as
    // the vector frees its own memory on return. The outputs are set only once the copy is
    // complete.
    void* block = Qto::doAlloc(bytes.size());
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, bytes.data(), bytes.size());
    *plx = static_cast<std::uint8_t*>(block);
    *size = bytes.size();
    return PELLIX_OK;
}

} // namespace

extern "C" {

uint32_t pellix_version(void) {
    return PELLIX_VERSION;
}

const char* pellix_version_string(void) {
    return PELLIX_VERSION_STRING;
}

int pellix_info(const uint8_t* plx, size_t size, pellix_image_info* info, pellix_strip_summary* strips,
                size_t strip_capacity, pellix_error* error) {
    return PellixC::GuardedCall(error, [&] { return Info(plx, size, info, strips, strip_capacity); });
}

int pellix_decode_image(const uint8_t* plx, size_t size, const pellix_reference* reference, uint8_t* pixels,
                        ptrdiff_t stride, pellix_error* error) {
    // Needs no guard of its own, as the call it forwards to has one and fills the error record.
    // DecodeStrips cuts the count to the strips the image has.
    return pellix_decode_strips(plx, size, reference, 0, PELLIX_ALL_STRIPS, pixels, stride, error);
}

int pellix_decode_strips(const uint8_t* plx, size_t size, const pellix_reference* reference, uint32_t first,
                         uint32_t count, uint8_t* pixels, ptrdiff_t stride, pellix_error* error) {
    return PellixC::GuardedCall(
        error, [&] { return DecodeStrips(plx, size, reference, first, count, pixels, stride); });
}

int pellix_decode_strip(const pellix_strip* strip, const uint8_t* data, size_t size,
                        const pellix_reference* reference, uint8_t* rows, ptrdiff_t stride,
                        pellix_error* error) {
    return PellixC::GuardedCall(error,
                                [&] { return DecodeStrip(strip, data, size, reference, rows, stride); });
}

int pellix_encode(const uint8_t* pixels, uint32_t width, uint32_t height, ptrdiff_t stride,
                  const pellix_encode_options* options, uint8_t** plx, size_t* size, pellix_error* error) {
    return PellixC::GuardedCall(error,
                                [&] { return Encode(pixels, width, height, stride, options, plx, size); });
}

// For the block that pellix_encode hands out. It comes from Qto::doAlloc, so the C library's free
// must not be used on it.
void pellix_free(void* memory) {
    Qto::doFree(memory);
}

} // extern "C"
