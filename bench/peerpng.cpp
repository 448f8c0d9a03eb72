// PNG peer: libpng, 8-bit greyscale, libpng's default filters and zlib level; decoded with the classic
// reading interface row by row into the output, from memory.
#include <png.h>

#include <cstring>
#include <stdexcept>

#include "peers.h"

namespace Bench {

namespace {

// The cursor libpng reads through. It borrows the bytes, and position never passes size.
struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

void ReadFromMemory(png_structp png, png_bytep target, png_size_t count) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // Comparing with the bytes left, rather than adding count to position, cannot overflow.
    // png_error does not return: it jumps to the setjmp point in Decode.
    if (count > reader->size - reader->position) png_error(png, "read past the end");
    std::memcpy(target, reader->data + reader->position, count);
    reader->position += count;
}

class CPngPeer final : public IPeerCodec {
public:
    std::string Id() const override { return "png"; }
    std::string Name() const override { return "PNG, libpng"; }
    std::string Form() const override {
        return std::string("libpng ") + PNG_LIBPNG_VER_STRING +
               ", 8-bit grey, default filters and level, read structures made per decode, rows read into "
               "the output";
    }

    void Encode(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) override {
        m_width = width;
        m_height = height;
        m_encoded = EncodePngStream(pixels, width, height);
    }

    std::size_t CompressedBytes() const override { return m_encoded.size(); }

    void Decode(std::uint8_t* out) override {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png ? png_create_info_struct(png) : nullptr;
        // Covers both failures: no read structure, or a read structure without its info.
        // Destroying through a null png does nothing, so one call serves both.
        if (info == nullptr) {
            png_destroy_read_struct(&png, nullptr, nullptr);
            throw std::runtime_error("PNG decode: no memory");
        }
        MemoryReader reader{m_encoded.data(), m_encoded.size(), 0};
        // setjmp returns 0 when first passed and nonzero when png_error jumps back here. It has to
        // come before the reading calls below, and it lets the exception start in this frame
        // instead of inside libpng's C code or the read callback.
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_read_struct(&png, &info, nullptr);
            throw std::runtime_error("PNG decode failed");
        }
        png_set_read_fn(png, &reader, &ReadFromMemory);
        png_read_info(png, info);
        // The row loop relies on this check: with 8-bit grey a row is exactly m_width bytes, so
        // m_height rows fill the caller's buffer and no more. It must stay ahead of the first
        // png_read_row.
        if (png_get_image_width(png, info) != png_uint_32(m_width) ||
            png_get_image_height(png, info) != png_uint_32(m_height) || png_get_bit_depth(png, info) != 8 ||
            png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY)
            png_error(png, "unexpected image");
        for (std::int32_t y = 0; y < m_height; ++y)
            png_read_row(png, out + std::size_t(y) * m_width, nullptr);
        // Reads on through the end of the stream, so damage after the last row also fails the
        // decode.
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
    }

private:
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::vector<std::uint8_t> m_encoded;
};

} // namespace

std::vector<std::uint8_t> EncodePngStream(const std::uint8_t* pixels, std::int32_t width,
                                          std::int32_t height) {
    // Zeroing matters, as libpng expects the opaque pointer to be null and the optional fields to
    // be clear.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed. The row stride of 0 means rows
    // packed without padding.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr))
        throw std::runtime_error(std::string("PNG encode: ") + image.message);
    std::vector<std::uint8_t> encoded(size);
    if (!png_image_write_to_memory(&image, encoded.data(), &size, 0, pixels, 0, nullptr))
        throw std::runtime_error(std::string("PNG encode: ") + image.message);
    // The second call sets size to the bytes really written, and the vector is cut to that.
    encoded.resize(size);
    return encoded;
}

std::unique_ptr<IPeerCodec> CreatePngPeer() {
    return std::make_unique<CPngPeer>();
}

} // namespace Bench
