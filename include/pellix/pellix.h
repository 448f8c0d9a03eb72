/* libpellix: decoding and encoding PellixLossless images (PLX containers and single strips) from plain
 * C, without a host of the object framework. Every function is safe to call from any thread; objects
 * are independent (the library keeps no global state), one object is used by one thread at a time. */
#ifndef PELLIX_PELLIX_H
#define PELLIX_PELLIX_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(PELLIX_BUILDING)
#define PELLIX_API __declspec(dllexport)
#else
#define PELLIX_API __declspec(dllimport)
#endif
#else
#define PELLIX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; pellix_version() gives the library's. Both as
 * PELLIX_VERSION_NUMBER(major, minor, patch); a caller built against another major version should
 * refuse the library. */
#define PELLIX_VERSION_MAJOR 4
#define PELLIX_VERSION_MINOR 7
#define PELLIX_VERSION_PATCH 0
#define PELLIX_VERSION_BUILD 42
#define PELLIX_VERSION_STRING "4.7.0.42"
#define PELLIX_VERSION_NUMBER(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
#define PELLIX_VERSION PELLIX_VERSION_NUMBER(PELLIX_VERSION_MAJOR, PELLIX_VERSION_MINOR, PELLIX_VERSION_PATCH)

PELLIX_API uint32_t pellix_version(void);
PELLIX_API const char* pellix_version_string(void); /* "4.7.0.42" */

/* Results. Zero and positive values are successes; negative values are errors, whose one-line
 * message the error record (one-shot calls) or the object (streaming decoder) holds. */
typedef enum pellix_status {
    PELLIX_OK = 0,
    PELLIX_MORE_OUTPUT = 1,     /* pull: the buffer is full and more rows wait */
    PELLIX_NEED_INPUT = 2,      /* pull: push more data (or finish) before more rows come */
    PELLIX_FINISHED = 3,        /* pull: every row of the strip has been given out */
    PELLIX_ERROR_ARGUMENT = -1, /* a null pointer, a size that does not fit, a call out of order */
    PELLIX_ERROR_FORMAT = -2,   /* a broken container, code-table block or PBM file */
    PELLIX_ERROR_DATA = -3,     /* the compressed data is bad or ends before the strip does */
    PELLIX_ERROR_MEMORY = -4,
    PELLIX_ERROR_INTERNAL = -5 /* the decoder refused an inconsistent request */
} pellix_status;

/* What a one-shot call leaves on failure; pass NULL when the code is enough. On success `status` is
 * PELLIX_OK and `message` empty. Longer messages are cut, always ended by a null byte. */
typedef struct pellix_error {
    int status;
    char message[512];
} pellix_error;

/* The mode of an image: mode 0 decodes against a bilevel reference image, mode 1 needs none. */
enum { PELLIX_MODE_REFERENCE = 0, PELLIX_MODE_PLAIN = 1 };

/* The end mark of a run list. */
#define PELLIX_END_OF_RUNS (-32769)
/* A run entry: first column in the low 16 bits, the column after the last in the high 16 bits. */
#define PELLIX_RUN(first, after) ((int32_t)(((uint32_t)(after) << 16) | ((uint32_t)(first)&0xFFFFu)))

/* A bilevel reference image (black = 1), in one of four forms. */
typedef enum pellix_reference_kind {
    PELLIX_REFERENCE_BITS = 1,  /* packed rows, most significant bit first, 1 = black (a PBM raster) */
    PELLIX_REFERENCE_BYTES = 2, /* one byte per pixel, non-zero = black */
    PELLIX_REFERENCE_RUNS = 3,  /* int32 run entries, each row's list ended by PELLIX_END_OF_RUNS */
    PELLIX_REFERENCE_PBM = 4    /* the bytes of a whole binary PBM (P4) file; gives its own size */
} pellix_reference_kind;

typedef struct pellix_reference {
    int kind;               /* a pellix_reference_kind */
    uint32_t width, height; /* ignored for PBM */
    const void* data;
    size_t size;      /* bytes at `data` (BITS, BYTES, PBM) or int32 entries (RUNS) */
    ptrdiff_t stride; /* BITS, BYTES: bytes from one row to the next */
} pellix_reference;

/* A PLX image's geometry; see pellix_info. */
typedef struct pellix_image_info {
    uint32_t width, height;
    int mode;
    uint32_t strip_count;
} pellix_image_info;

typedef struct pellix_strip_summary {
    uint32_t start, height;    /* image rows */
    uint32_t code_table_bytes; /* the block with its own length field */
    uint64_t data_bytes;
} pellix_strip_summary;

/* Reads a PLX container's geometry and, when `strips` is not NULL, the summaries of its first
 * `strip_capacity` strips. */
PELLIX_API int pellix_info(const uint8_t* plx, size_t size, pellix_image_info* info,
                           pellix_strip_summary* strips, size_t strip_capacity, pellix_error* error);

/* Decodes a whole PLX image into `pixels`: height rows of width bytes, `stride` bytes apart (at
 * least the width). A mode-0 image needs its reference image of the same size; mode 1 ignores it.
 * On failure the rows of the failing strip and those after it are left undefined. */
PELLIX_API int pellix_decode_image(const uint8_t* plx, size_t size, const pellix_reference* reference,
                                   uint8_t* pixels, ptrdiff_t stride, pellix_error* error);

/* The same for strips `first` to `first + count - 1` only (numbered as pellix_info lists them; a
 * count beyond the last strip stops there), into their rows of the whole image's `pixels`: calls for
 * different strips may run on different threads into the same memory. */
#define PELLIX_ALL_STRIPS UINT32_MAX
PELLIX_API int pellix_decode_strips(const uint8_t* plx, size_t size, const pellix_reference* reference,
                                    uint32_t first, uint32_t count, uint8_t* pixels, ptrdiff_t stride,
                                    pellix_error* error);

/* One strip, as a host keeps it apart from any container. */
typedef struct pellix_strip {
    uint32_t width, image_height;
    int mode;
    uint32_t start, height;     /* image rows */
    const uint8_t* code_tables; /* the code-table block, its own 32-bit length first */
    size_t code_tables_size;
} pellix_strip;

/* Decodes one strip's compressed data into `rows`: the strip's height rows, `stride` bytes apart. */
PELLIX_API int pellix_decode_strip(const pellix_strip* strip, const uint8_t* data, size_t size,
                                   const pellix_reference* reference, uint8_t* rows, ptrdiff_t stride,
                                   pellix_error* error);

/* A streaming decoder of one strip, for data that arrives in pieces. */
typedef struct pellix_decoder pellix_decoder;

/* NULL only when memory runs out; an unusable strip description gives a decoder whose every call
 * fails with the reason as its message. The strip's code tables and reference are read here. */
PELLIX_API pellix_decoder* pellix_decoder_create(const pellix_strip* strip,
                                                 const pellix_reference* reference);
/* Copies `size` bytes of compressed data in (any size, any number of times). */
PELLIX_API int pellix_decoder_push(pellix_decoder* decoder, const uint8_t* data, size_t size);
/* No more data comes. */
PELLIX_API int pellix_decoder_finish(pellix_decoder* decoder);
/* Writes up to `capacity` bytes of decoded rows (width bytes each, back to back) to `buffer`;
 * `*produced` says how many. Answers PELLIX_MORE_OUTPUT, PELLIX_NEED_INPUT or PELLIX_FINISHED, or
 * an error. Data that ends before the strip is a PELLIX_ERROR_DATA once finished. */
PELLIX_API int pellix_decoder_pull(pellix_decoder* decoder, uint8_t* buffer, size_t capacity,
                                   size_t* produced);
/* Copies the message of the decoder's last error (empty after success) into `buffer`, cut to
 * `capacity` bytes with its null byte; answers the message's full length. */
PELLIX_API size_t pellix_decoder_message(const pellix_decoder* decoder, char* buffer, size_t capacity);
PELLIX_API void pellix_decoder_destroy(pellix_decoder* decoder);

/* How to encode. Mode 0 takes its reference image from `mask` (same size as the image) or, when
 * `mask` is NULL, from the threshold: pixels below it are black. Mode 1 takes neither. */
typedef struct pellix_encode_options {
    int mode;
    const pellix_reference* mask; /* BITS, BYTES or PBM */
    int threshold;                /* 0 to 256, used when `mask` is NULL in mode 0 */
    uint32_t strip_rows;          /* a multiple of 32; 0: the default of 512 */
    int exact;                    /* non-zero: a pixel that quantising would change is an error */
} pellix_encode_options;

/* Encodes `height` rows of `width` grey bytes (`stride` bytes apart) into a PLX container. Each byte
 * goes to the nearest of the mode's 64 levels, so decoding gives the quantised image. The container
 * is allocated by the library: release it with pellix_free. */
PELLIX_API int pellix_encode(const uint8_t* pixels, uint32_t width, uint32_t height, ptrdiff_t stride,
                             const pellix_encode_options* options, uint8_t** plx, size_t* size,
                             pellix_error* error);
PELLIX_API void pellix_free(void* memory);

#ifdef __cplusplus
}
#endif

#endif /* PELLIX_PELLIX_H */
