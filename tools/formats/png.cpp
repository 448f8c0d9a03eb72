// PNG through libpng. libpng reports errors by longjmp: every call into it sits in a small function
// that holds its setjmp and nothing with a destructor, and the callbacks never let a C++ exception
// pass through the library. The library is loaded when a PNG is first read or written, not at the
// tool's start: most commands read and write Netpbm and need not pay for it.
#include "formats/png.h"

#include <cstring>
#include <new>
#include <string>

#if defined(PELLIX_WITH_PNG)
#include <csetjmp>

#include <dlfcn.h>
#include <png.h>
#endif

namespace Pellix {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The throwing half of the error path. The helpers that hold a setjmp only return false after a
// jump; the public methods that call them then throw from here, once no libpng frame is left on
// the stack.
[[noreturn]] void Fail(const std::string& message) {
    throw FormatError("PNG: " + message);
}

} // namespace

bool IsPng(std::span<const std::uint8_t> bytes) {
    // The size is tested first so that an input shorter than the signature is answered with false
    // instead of being read past its end. No libpng call is involved, so this works in either
    // build and before the library is loaded.
    return bytes.size() >= sizeof kSignature && std::memcmp(bytes.data(), kSignature, sizeof kSignature) == 0;
}

#if defined(PELLIX_WITH_PNG)

namespace {

// The entry points of libpng this file calls, found by name in the library of the version whose
// header it was built with.
struct PngLibrary {
    // decltype does not evaluate its operand, so these members take their exact types from png.h
    // without making the tool link against libpng. A new entry point needs two additions: a member
    // here and a Bind line in the constructor. With the member alone, the pointer stays null and
    // the first call through it crashes.
    decltype(&::png_create_info_struct) png_create_info_struct = nullptr;
    decltype(&::png_create_read_struct) png_create_read_struct = nullptr;
    decltype(&::png_create_write_struct) png_create_write_struct = nullptr;
    decltype(&::png_destroy_read_struct) png_destroy_read_struct = nullptr;
    decltype(&::png_destroy_write_struct) png_destroy_write_struct = nullptr;
    decltype(&::png_error) png_error = nullptr;
    decltype(&::png_get_bit_depth) png_get_bit_depth = nullptr;
    decltype(&::png_get_color_type) png_get_color_type = nullptr;
    decltype(&::png_get_error_ptr) png_get_error_ptr = nullptr;
    decltype(&::png_get_image_height) png_get_image_height = nullptr;
    decltype(&::png_get_image_width) png_get_image_width = nullptr;
    decltype(&::png_get_io_ptr) png_get_io_ptr = nullptr;
    decltype(&::png_get_rowbytes) png_get_rowbytes = nullptr;
    decltype(&::png_longjmp) png_longjmp = nullptr;
    decltype(&::png_read_end) png_read_end = nullptr;
    decltype(&::png_read_info) png_read_info = nullptr;
    decltype(&::png_read_row) png_read_row = nullptr;
    decltype(&::png_read_update_info) png_read_update_info = nullptr;
    decltype(&::png_set_IHDR) png_set_IHDR = nullptr;
    decltype(&::png_set_expand_gray_1_2_4_to_8) png_set_expand_gray_1_2_4_to_8 = nullptr;
    decltype(&::png_set_interlace_handling) png_set_interlace_handling = nullptr;
    decltype(&::png_set_palette_to_rgb) png_set_palette_to_rgb = nullptr;
    decltype(&::png_set_read_fn) png_set_read_fn = nullptr;
    decltype(&::png_set_rgb_to_gray_fixed) png_set_rgb_to_gray_fixed = nullptr;
    decltype(&::png_set_strip_16) png_set_strip_16 = nullptr;
    decltype(&::png_set_strip_alpha) png_set_strip_alpha = nullptr;
    decltype(&::png_set_user_limits) png_set_user_limits = nullptr;
    decltype(&::png_set_write_fn) png_set_write_fn = nullptr;
    decltype(&::png_write_end) png_write_end = nullptr;
    decltype(&::png_write_info) png_write_info = nullptr;
    decltype(&::png_write_row) png_write_row = nullptr;
    decltype(&::png_set_longjmp_fn) png_set_longjmp_fn = nullptr;
    // True only when the library opened and every name was found; otherwise `problem` holds the
    // text that Png() throws.
    bool loaded = false;
    std::string problem;

    PngLibrary() {
        // The name is built from the header's own version macros, because the pointer types above
        // are only right for that version's interface. With both macros at 16 it is
        // "libpng16.so.16".
        const std::string name =
            "libpng" + std::to_string(PNG_LIBPNG_VER_DLLNUM) + ".so." + std::to_string(PNG_LIBPNG_VER_SONUM);
        // RTLD_NOW resolves the library's own symbols here, so that a broken installation shows up
        // as a load failure and not in the middle of an image. RTLD_LOCAL keeps its symbols out of
        // later lookups by others. The handle stays open, as the bound pointers are valid only
        // while the library is mapped.
        void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // dlerror clears its message when read, so it is called once and the result kept for
            // both the test and the text.
            const char* reason = ::dlerror();
            problem =
                name + " cannot be loaded" + (reason != nullptr ? std::string(" (") + reason + ")" : "");
            return;
        }
        // Set before the first Bind, which records a missing name only while this is true; set
        // after them, it would hide what they found.
        loaded = true;
        Bind(handle, png_create_info_struct, "png_create_info_struct");
        Bind(handle, png_create_read_struct, "png_create_read_struct");
        Bind(handle, png_create_write_struct, "png_create_write_struct");
        Bind(handle, png_destroy_read_struct, "png_destroy_read_struct");
        Bind(handle, png_destroy_write_struct, "png_destroy_write_struct");
        Bind(handle, png_error, "png_error");
        Bind(handle, png_get_bit_depth, "png_get_bit_depth");
        Bind(handle, png_get_color_type, "png_get_color_type");
        Bind(handle, png_get_error_ptr, "png_get_error_ptr");
        Bind(handle, png_get_image_height, "png_get_image_height");
        Bind(handle, png_get_image_width, "png_get_image_width");
        Bind(handle, png_get_io_ptr, "png_get_io_ptr");
        Bind(handle, png_get_rowbytes, "png_get_rowbytes");
        Bind(handle, png_longjmp, "png_longjmp");
        Bind(handle, png_read_end, "png_read_end");
        Bind(handle, png_read_info, "png_read_info");
        Bind(handle, png_read_row, "png_read_row");
        Bind(handle, png_read_update_info, "png_read_update_info");
        Bind(handle, png_set_IHDR, "png_set_IHDR");
        Bind(handle, png_set_expand_gray_1_2_4_to_8, "png_set_expand_gray_1_2_4_to_8");
        Bind(handle, png_set_interlace_handling, "png_set_interlace_handling");
        Bind(handle, png_set_palette_to_rgb, "png_set_palette_to_rgb");
        Bind(handle, png_set_read_fn, "png_set_read_fn");
        Bind(handle, png_set_rgb_to_gray_fixed, "png_set_rgb_to_gray_fixed");
        Bind(handle, png_set_strip_16, "png_set_strip_16");
        Bind(handle, png_set_strip_alpha, "png_set_strip_alpha");
        Bind(handle, png_set_user_limits, "png_set_user_limits");
        Bind(handle, png_set_write_fn, "png_set_write_fn");
        Bind(handle, png_write_end, "png_write_end");
        Bind(handle, png_write_info, "png_write_info");
        Bind(handle, png_write_row, "png_write_row");
        Bind(handle, png_set_longjmp_fn, "png_set_longjmp_fn");
    }

    // The cast takes its type from the slot, so only the name string can be wrong, and nothing
    // checks that it matches the member. The first missing name clears `loaded` and is the one
    // reported; later misses leave the message alone.
    template <class Function> void Bind(void* handle, Function& slot, const char* name) {
        slot = reinterpret_cast<Function>(::dlsym(handle, name));
        if (slot == nullptr && loaded) {
            loaded = false;
            problem = std::string("libpng has no ") + name;
        }
    }
};

// A failed load is remembered like a good one and is not tried again in this process. PngSupported
// asks here because it has to answer false where Png() would throw.
const PngLibrary& LoadedPng() {
    static const PngLibrary library; // loaded once, by whichever thread asks first
    return library;
}

// The library, once it is known to be there (PngSupported answers before any call).
const PngLibrary& Png() {
    // The reader's and writer's constructors come through here before they create anything. Once
    // such an object exists the library is known to be loaded, so the same call inside a callback
    // or under a setjmp cannot throw.
    const PngLibrary& library = LoadedPng();
    if (!library.loaded) Fail(library.problem);
    return library;
}

// What png_jmpbuf gives, through the loaded library.
std::jmp_buf& JumpBuffer(png_structp png) {
    // Only the buffer is handed out; the setjmp itself has to stand in the calling helper, since
    // jumping into a function that has already returned is undefined. The size lets the library
    // check that both sides mean the same jmp_buf.
    return *Png().png_set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf));
}

// Deflate shrinks data at most about 1032 times, so a file cannot hold more pixels than this many
// times its size (at 8 bits a pixel); a header that claims more is refused before memory is taken.
constexpr std::uint64_t kMostPixelsPerByte = 1032 * 8;

// What the callbacks share with the calls: the bytes read or written and the library's last error.
struct Io {
    // A view of the caller's bytes, which must stay alive as long as the reader.
    std::span<const std::uint8_t> input;
    // Never above input.size(): ReadData moves it only after checking what is left, so the
    // subtraction there cannot wrap.
    std::size_t position = 0;
    std::vector<std::uint8_t>* output = nullptr;
    // A fixed array, so that OnError can store the text without allocating and nothing needs
    // destroying when it jumps.
    char error[256] = {};
};

Io& IoOf(png_structp png) {
    // Reader and writer register the same Io as error pointer and as I/O pointer, so either leads
    // to it; the error pointer serves while the I/O pointer is not set yet.
    return *static_cast<Io*>(Png().png_get_io_ptr(png) != nullptr ? Png().png_get_io_ptr(png)
                                                                  : Png().png_get_error_ptr(png));
}

// libpng requires that an error handler does not return. This one keeps up to 255 characters of
// the message and jumps to the latest setjmp, whose helper then returns false, and its caller
// throws the kept text. The "%s" keeps a percent sign in the message from being read as a format.
extern "C" void OnError(png_structp png, png_const_charp message) {
    Io& io = *static_cast<Io*>(Png().png_get_error_ptr(png));
    std::snprintf(io.error, sizeof io.error, "%s", message);
    Png().png_longjmp(png, 1);
}

// A warning does not stop the library, so it is dropped; without this function libpng would use
// its own handler, which prints to stderr.
extern "C" void OnWarning(png_structp, png_const_charp) {}

extern "C" void ReadData(png_structp png, png_bytep out, png_size_t count) {
    Io& io = IoOf(png);
    // A request is met in full or not at all. With 10 bytes of input, position 6 and a count of 8,
    // 4 are left and the read fails; png_error does not return, so the copy below is not reached.
    if (io.input.size() - io.position < count) Png().png_error(png, "the file ends early");
    std::memcpy(out, io.input.data() + io.position, count);
    io.position += count;
}

// Appends to the writer's m_bytes. No file position is kept, which is what lets CPngRowWriter
// empty that vector between calls.
extern "C" void WriteData(png_structp png, png_bytep data, png_size_t count) {
    Io& io = IoOf(png);
    try {
        io.output->insert(io.output->end(), data, data + count);
    } catch (const std::bad_alloc&) {
        Png().png_error(png, "not enough memory");
    }
}

// The bytes are already in memory, so there is nothing to flush. It is still passed, because
// libpng replaces a null flush function with one that treats the I/O pointer as a FILE.
extern "C" void FlushData(png_structp) {}

// The format as the file states it, copied out before any conversion: png_read_update_info
// rewrites the library's own record to describe the converted rows.
struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
};

// The read side: the library's objects, freed however the reading ends.
class CPngReader {
public:
    // The order of use is ReadHeader, then ConvertToGrey if wanted, then ReadRows, each once.
    explicit CPngReader(std::span<const std::uint8_t> bytes) {
        m_io.input = bytes;
        m_png = Png().png_create_read_struct(PNG_LIBPNG_VER_STRING, &m_io, OnError, OnWarning);
        if (m_png == nullptr) throw std::bad_alloc();
        m_info = Png().png_create_info_struct(m_png);
        if (m_info == nullptr) {
            // Freed by hand, since a constructor that throws does not get its destructor run.
            Png().png_destroy_read_struct(&m_png, nullptr, nullptr);
            throw std::bad_alloc();
        }
        Png().png_set_read_fn(m_png, &m_io, ReadData);
    }
    ~CPngReader() { Png().png_destroy_read_struct(&m_png, &m_info, nullptr); }
    // libpng holds the address of m_io, and the destructor frees m_png and m_info; a copy would
    // leave two owners of the same objects.
    CPngReader(const CPngReader&) = delete;
    CPngReader& operator=(const CPngReader&) = delete;

    Header ReadHeader() {
        Header header;
        if (!ReadInfo(header)) Fail(m_io.error);
        // Widened before multiplying: 70000 x 70000 is 4.9 thousand million, which does not fit in
        // 32 bits.
        const std::uint64_t pixels = std::uint64_t(header.width) * header.height;
        // The factor is 8256, so a file of 1000 bytes may claim up to 8256000 pixels: 2800 x 2800
        // passes and 3000 x 3000 is refused. The callers allocate their pixels only after this
        // test.
        if (pixels > kMostPixelsPerByte * m_io.input.size())
            Fail(std::to_string(header.width) + " x " + std::to_string(header.height) +
                 " pixels claimed by a file of " + std::to_string(m_io.input.size()) + " bytes");
        // The callers store both values as std::int32_t, and this bound keeps those casts exact.
        if (header.width > 0x7FFFFFFFu || header.height > 0x7FFFFFFFu) Fail("width or height above 2^31 - 1");
        return header;
    }

    // Asks for 8-bit grey from whatever the file holds.
    void ConvertToGrey(const Header& header) {
        // Has to come before ReadRows, as it changes what a row holds. The mask reader leaves it
        // out and so gets its rows at 1 bit a pixel.
        if (!Convert(header)) Fail(m_io.error);
    }

    // Reads every row (all passes of an interlaced file) into `pixels`, `rowBytes` a row.
    void ReadRows(std::uint8_t* pixels, std::size_t rowBytes, png_uint_32 height) {
        if (!Rows(pixels, rowBytes, height)) Fail(m_io.error);
    }

    // The size of a row as ReadRows will deliver it, thus after ConvertToGrey the converted size.
    // It needs no setjmp, as the library only returns a stored value.
    std::size_t RowBytes() { return Png().png_get_rowbytes(m_png, m_info); }

private:
    bool ReadInfo(Header& header) {
        // Each helper sets the buffer anew, because the one left by an earlier helper belongs to a
        // frame that is gone. setjmp gives 0 on the way in and 1 when OnError has jumped back.
        if (setjmp(JumpBuffer(m_png)) != 0) return false;
        // Has to precede png_read_info, which applies the limits while parsing the header. They
        // are set to the largest size PNG allows, leaving it to ReadHeader to judge the size
        // against the length of the file.
        Png().png_set_user_limits(m_png, 0x7FFFFFFFu, 0x7FFFFFFFu);
        Png().png_read_info(m_png, m_info);
        header.width = Png().png_get_image_width(m_png, m_info);
        header.height = Png().png_get_image_height(m_png, m_info);
        header.bitDepth = Png().png_get_bit_depth(m_png, m_info);
        header.colourType = Png().png_get_color_type(m_png, m_info);
        return true;
    }

    bool Convert(const Header& header) {
        if (setjmp(JumpBuffer(m_png)) != 0) return false;
        // The palette type also carries the colour bit, so such a file passes the colour test
        // below as well and goes from palette to RGB to grey.
        if (header.colourType == PNG_COLOR_TYPE_PALETTE) Png().png_set_palette_to_rgb(m_png);
        // Scales to the full range: a 1-bit 1 becomes 255, a 2-bit 2 becomes 170 and a 4-bit 7
        // becomes 119.
        if (header.colourType == PNG_COLOR_TYPE_GRAY && header.bitDepth < 8)
            Png().png_set_expand_gray_1_2_4_to_8(m_png);
        if (header.bitDepth == 16) Png().png_set_strip_16(m_png);
        if ((header.colourType & PNG_COLOR_MASK_ALPHA) != 0) Png().png_set_strip_alpha(m_png);
        if ((header.colourType & PNG_COLOR_MASK_COLOR) != 0)
            Png().png_set_rgb_to_gray_fixed(m_png, 1, -1, -1); // the default weights of sRGB
        // Last of all: the calls above only register conversions, and this one puts them into
        // effect and recomputes the row size that RowBytes returns.
        Png().png_read_update_info(m_png, m_info);
        return true;
    }

    bool Rows(std::uint8_t* pixels, std::size_t rowBytes, png_uint_32 height) {
        if (setjmp(JumpBuffer(m_png)) != 0) return false;
        // 7 for an interlaced file and 1 for any other.
        const int passes = Png().png_set_interlace_handling(m_png);
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < height; ++y)
                Png().png_read_row(m_png, pixels + std::size_t(y) * rowBytes, nullptr);
        // Reads on to the end chunk, so a file cut off after its last row is still refused. The
        // null means that what later chunks hold is not kept.
        Png().png_read_end(m_png, nullptr);
        return true;
    }

    Io m_io;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

// Words for the refusal messages, such as "an 8-bit RGB image". Of the depths PNG has (1, 2, 4, 8
// and 16) only 8 takes "an".
std::string Holding(const Header& header) {
    const std::string depth =
        (header.bitDepth == 8 ? "an " : "a ") + std::to_string(header.bitDepth) + "-bit ";
    switch (header.colourType) {
    case PNG_COLOR_TYPE_GRAY:
        return depth + "grey image";
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return depth + "grey image with alpha";
    case PNG_COLOR_TYPE_PALETTE:
        return depth + "palette image";
    case PNG_COLOR_TYPE_RGB:
        return depth + "RGB image";
    // RGB with alpha is the one type left; the library rejects any other value while reading the
    // header.
    default:
        return depth + "RGB image with alpha";
    }
}

// The write side; `WriteAll` runs the given steps under one setjmp.
class CPngWriter {
public:
    CPngWriter() {
        m_png = Png().png_create_write_struct(PNG_LIBPNG_VER_STRING, &m_io, OnError, OnWarning);
        if (m_png == nullptr) throw std::bad_alloc();
        m_info = Png().png_create_info_struct(m_png);
        if (m_info == nullptr) {
            Png().png_destroy_write_struct(&m_png, nullptr);
            throw std::bad_alloc();
        }
        // libpng and m_io both keep addresses inside this object, so it must stay where it was
        // built.
        m_io.output = &m_bytes;
        Png().png_set_write_fn(m_png, &m_io, WriteData, FlushData);
    }
    ~CPngWriter() { Png().png_destroy_write_struct(&m_png, &m_info); }
    CPngWriter(const CPngWriter&) = delete;
    CPngWriter& operator=(const CPngWriter&) = delete;

    // Start comes first and once, then Row for each row from the top, then End once. A zero size
    // is refused by the library, and so is a negative one, which the cast turns into a value above
    // 2^31 - 1; both end as FormatError.
    void Start(std::int32_t width, std::int32_t height, int bitDepth) {
        if (!Begin(png_uint_32(width), png_uint_32(height), bitDepth)) Fail(m_io.error);
    }
    void Row(const std::uint8_t* row) {
        if (!WriteRow(row)) Fail(m_io.error);
    }
    void End() {
        if (!Finish()) Fail(m_io.error);
    }
    // The bytes made since the last call.
    std::vector<std::uint8_t>& Bytes() { return m_bytes; }

private:
    bool Begin(png_uint_32 width, png_uint_32 height, int bitDepth) {
        if (setjmp(JumpBuffer(m_png)) != 0) return false;
        Png().png_set_IHDR(m_png, m_info, width, height, bitDepth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                           PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        Png().png_write_info(m_png, m_info);
        return true;
    }
    // The compressor may hold the row back, so m_bytes need not grow with each call.
    bool WriteRow(const std::uint8_t* row) {
        if (setjmp(JumpBuffer(m_png)) != 0) return false;
        Png().png_write_row(m_png, row);
        return true;
    }
    bool Finish() {
        if (setjmp(JumpBuffer(m_png)) != 0) return false;
        Png().png_write_end(m_png, nullptr);
        return true;
    }

    Io m_io;
    std::vector<std::uint8_t> m_bytes;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

} // namespace

bool PngSupported() {
    return LoadedPng().loaded;
}

GreyImage ReadPngGrey(std::span<const std::uint8_t> bytes, bool toGrey) {
    CPngReader reader(bytes);
    const Header header = reader.ReadHeader();
    // Decided from the stored format. Greys of 1, 2 and 4 bits count as grey although they are
    // still scaled, as that loses nothing.
    const bool grey = header.colourType == PNG_COLOR_TYPE_GRAY && header.bitDepth <= 8;
    if (!grey && !toGrey) Fail(Holding(header) + "; 8-bit grey is taken as it is, --grey converts this one");
    reader.ConvertToGrey(header);
    // The buffer below has one byte a pixel. Should a conversion leave a second channel, a row
    // would take twice the width and ReadRows would write past the end, so this stops it first.
    if (reader.RowBytes() != header.width) Fail("the conversion to 8-bit grey failed");
    GreyImage image;
    image.width = std::int32_t(header.width);
    image.height = std::int32_t(header.height);
    image.pixels.resize(std::size_t(header.width) * header.height);
    reader.ReadRows(image.pixels.data(), header.width, header.height);
    return image;
}

PackedBilevelImage ReadPngMaskPacked(std::span<const std::uint8_t> bytes) {
    CPngReader reader(bytes);
    const Header header = reader.ReadHeader();
    if (header.colourType != PNG_COLOR_TYPE_GRAY || header.bitDepth != 1)
        Fail(Holding(header) + "; a reference image is a 1-bit grey PNG");
    PackedBilevelImage mask{std::int32_t(header.width), std::int32_t(header.height), {}};
    mask.bits.resize(mask.RowBytes() * header.height);
    reader.ReadRows(mask.bits.data(), mask.RowBytes(), header.height);
    // Grey 0 is black, which packs as 1; the padding bits become 0.
    const auto padding = std::uint8_t(0xFFu >> (header.width % 8 == 0 ? 8 : header.width % 8));
    for (std::size_t y = 0; y < header.height; ++y) {
        std::uint8_t* row = mask.bits.data() + y * mask.RowBytes();
        for (std::size_t i = 0; i < mask.RowBytes(); ++i) row[i] = std::uint8_t(~row[i]);
        // Cleared after the inversion, because the file may hold anything in its unused bits. For
        // a width of 10, `padding` is 0xFF >> 2 = 0x3F and the last byte keeps its top two bits;
        // for 16 the shift by 8 gives 0 and the byte stays whole. ReferenceDigest counts on these
        // zeros.
        row[mask.RowBytes() - 1] &= std::uint8_t(~padding);
    }
    return mask;
}

BilevelImage ReadPngMask(std::span<const std::uint8_t> bytes) {
    return Unpacked(ReadPngMaskPacked(bytes));
}

std::vector<std::uint8_t> WritePngGrey(const GreyImage& image) {
    CPngWriter writer;
    writer.Start(image.width, image.height, 8);
    for (std::int32_t y = 0; y < image.height; ++y) writer.Row(image.Row(y));
    writer.End();
    // Bytes() returns a reference to a member, so without the move the whole file would be copied.
    return std::move(writer.Bytes());
}

std::vector<std::uint8_t> WritePngMask(const BilevelImage& image) {
    return WritePngMask(Packed(image));
}

std::vector<std::uint8_t> WritePngMask(const PackedBilevelImage& image) {
    CPngWriter writer;
    writer.Start(image.width, image.height, 1);
    // One scratch row, reused, since the image is const and its bits have to be inverted for the
    // file.
    std::vector<std::uint8_t> grey(image.RowBytes());
    for (std::int32_t y = 0; y < image.height; ++y) {
        const std::uint8_t* bits = image.Row(y);
        for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = std::uint8_t(~bits[i]); // white is 1 in grey
        writer.Row(grey.data());
    }
    writer.End();
    return std::move(writer.Bytes());
}

// Kept out of the header so that png.h users do not see libpng's types. `rowsLeft` counts down
// from the height and decides when the file is ended.
struct CPngRowWriter::State {
    CPngWriter writer;
    std::int32_t width = 0;
    std::int32_t rowsLeft = 0;
    Sink sink;
};

CPngRowWriter::CPngRowWriter(std::int32_t width, std::int32_t height, Sink sink) : m_state(new State) {
    m_state->width = width;
    m_state->rowsLeft = height;
    m_state->sink = std::move(sink);
    // This already puts the signature and header chunk into the buffer; they reach the sink with
    // the first WriteRows.
    m_state->writer.Start(width, height, 8);
}

// Defined here because unique_ptr needs the complete State to delete it.
CPngRowWriter::~CPngRowWriter() = default;

void CPngRowWriter::WriteRows(std::span<const std::uint8_t> rows) {
    State& state = *m_state;
    // Takes whole rows only: with a width of 100 and 250 bytes, the rows at 0 and 100 are written
    // and the last 50 bytes are not carried over to the next call. Rows beyond the height are
    // ignored.
    for (std::size_t at = 0; at + std::size_t(state.width) <= rows.size() && state.rowsLeft > 0;
         at += std::size_t(state.width), --state.rowsLeft)
        state.writer.Row(rows.data() + at);
    // Runs in the call that brings the last row; no call may follow it, as the file would be ended
    // twice.
    if (state.rowsLeft == 0) state.writer.End();
    // The sink sees the writer's own buffer, which is emptied on the next line, so it must use or
    // copy the bytes before it returns. The span can be empty while the compressor holds data
    // back.
    state.sink(state.writer.Bytes());
    state.writer.Bytes().clear();
}

#else // without libpng

bool PngSupported() {
    return false;
}

namespace {
// [[noreturn]] lets the functions below go without a return value.
[[noreturn]] void NotBuilt() {
    Fail("not supported by this build of the tool (it was built without libpng)");
}
} // namespace

GreyImage ReadPngGrey(std::span<const std::uint8_t>, bool) {
    NotBuilt();
}
BilevelImage ReadPngMask(std::span<const std::uint8_t>) {
    NotBuilt();
}
PackedBilevelImage ReadPngMaskPacked(std::span<const std::uint8_t>) {
    NotBuilt();
}
std::vector<std::uint8_t> WritePngGrey(const GreyImage&) {
    NotBuilt();
}
std::vector<std::uint8_t> WritePngMask(const BilevelImage&) {
    NotBuilt();
}
std::vector<std::uint8_t> WritePngMask(const PackedBilevelImage&) {
    NotBuilt();
}
// Empty, but needed: the destructor has to see a complete type here too.
struct CPngRowWriter::State {};
CPngRowWriter::CPngRowWriter(std::int32_t, std::int32_t, Sink) {
    // No object can come into being in this build, so WriteRows below has nothing to run on.
    NotBuilt();
}
CPngRowWriter::~CPngRowWriter() = default;
void CPngRowWriter::WriteRows(std::span<const std::uint8_t>) {
    NotBuilt();
}

#endif

} // namespace Pellix
