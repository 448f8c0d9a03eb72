/* The C API from a C program: every conformance vector decodes byte-exactly as a whole image (into
 * rows wider than the image, whose padding must stay untouched) and strip by strip through the
 * streaming decoder, with data pushed and rows pulled in random pieces; encoding the expected image
 * again round-trips; and the failures a caller meets come back as statuses with messages.
 * Usage: capi_test VECTOR_DIR... (the first folder holding a MANIFEST.tsv is taken). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pellix/pellix.h"

static int failures = 0;

#define CHECK(condition, ...)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            ++failures;                                                                                      \
            fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #condition);                    \
            fprintf(stderr, __VA_ARGS__);                                                                    \
            fputc('\n', stderr);                                                                             \
        }                                                                                                    \
    } while (0)

typedef struct bytes {
    uint8_t* data;
    size_t size;
} bytes;

static bytes read_file(const char* path) {
    bytes file = {NULL, 0};
    FILE* in = fopen(path, "rb");
    if (in == NULL) return file;
    fseek(in, 0, SEEK_END);
    long size = ftell(in);
    fseek(in, 0, SEEK_SET);
    file.data = (uint8_t*)malloc(size > 0 ? (size_t)size : 1);
    file.size = fread(file.data, 1, (size_t)size, in);
    fclose(in);
    return file;
}

/* A small deterministic generator, so that a failure repeats. */
static uint64_t random_state = 20261224;
static size_t random_below(size_t bound) {
    random_state = random_state * 6364136223846793005ull + 1442695040888963407ull;
    return bound == 0 ? 0 : (size_t)((random_state >> 33) % bound);
}

/* Piece sizes from `smallest` up to all of `total`, sometimes exactly one of the two. */
static size_t random_piece(size_t total, size_t smallest) {
    if (smallest < 1) smallest = 1;
    if (total <= smallest) return smallest;
    switch (random_below(4)) {
    case 0:
        return smallest;
    case 1:
        return total;
    default:
        return smallest + random_below(total - smallest + 1);
    }
}

/* The raster of a binary PGM with maxval 255 (as the vectors hold it), or NULL. */
static const uint8_t* pgm_raster(const bytes* file, uint32_t* width, uint32_t* height) {
    unsigned w = 0, h = 0, maxval = 0;
    int offset = 0;
    if (file->size < 2 || sscanf((const char*)file->data, "P5 %u %u %u%n", &w, &h, &maxval, &offset) != 3 ||
        maxval != 255)
        return NULL;
    *width = w;
    *height = h;
    return file->data + offset + 1;
}

/* The packed raster of a binary PBM (P4) without comments, as the vectors hold it, or NULL. */
static const uint8_t* pbm_raster(const bytes* file) {
    unsigned w = 0, h = 0;
    int offset = 0;
    if (file->size < 2 || sscanf((const char*)file->data, "P4 %u %u%n", &w, &h, &offset) != 2) return NULL;
    return file->data + offset + 1;
}

/* The run lists of packed rows: each row's maximal black stretches, then the end mark. */
static int32_t* runs_of_bits(const uint8_t* bits, uint32_t width, uint32_t height, size_t* count) {
    const size_t row_bytes = (width + 7) / 8;
    int32_t* runs = (int32_t*)malloc(((size_t)width / 2 + 2) * height * sizeof(int32_t));
    size_t n = 0;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = bits + (size_t)y * row_bytes;
        for (uint32_t x = 0; x < width;) {
            while (x < width && !((row[x / 8] >> (7 - x % 8)) & 1)) ++x;
            if (x == width) break;
            const uint32_t first = x;
            while (x < width && ((row[x / 8] >> (7 - x % 8)) & 1)) ++x;
            runs[n++] = PELLIX_RUN(first, x);
        }
        runs[n++] = PELLIX_END_OF_RUNS;
    }
    *count = n;
    return runs;
}

/* Whether the rows at `pixels` (`stride` apart) equal the expected image. */
static int rows_equal(const uint8_t* pixels, ptrdiff_t stride, const uint8_t* expected, uint32_t width,
                      uint32_t height) {
    for (uint32_t y = 0; y < height; ++y)
        if (memcmp(pixels + (ptrdiff_t)y * stride, expected + (size_t)y * width, width) != 0) return 0;
    return 1;
}

static uint32_t u32_at(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Strip `index` of a PLX1 container (layout in the README): its description and data. */
static void strip_of(const bytes* plx, const pellix_image_info* info, uint32_t index, pellix_strip* strip,
                     const uint8_t** data, size_t* size) {
    size_t at = 20;
    for (uint32_t i = 0;; ++i) {
        const uint32_t tables = u32_at(plx->data + at + 8);
        const uint32_t length = u32_at(plx->data + at + 8 + tables);
        if (i == index) {
            strip->width = info->width;
            strip->image_height = info->height;
            strip->mode = info->mode;
            strip->start = u32_at(plx->data + at);
            strip->height = u32_at(plx->data + at + 4);
            strip->code_tables = plx->data + at + 8;
            strip->code_tables_size = tables;
            *data = plx->data + at + 12 + tables;
            *size = length;
            return;
        }
        at += 12 + (size_t)tables + length;
    }
}

/* The strip through the streaming decoder in random pieces; answers the rows, or NULL. */
static uint8_t* stream_strip(const pellix_strip* strip, const uint8_t* data, size_t size,
                             const pellix_reference* reference, const char* name) {
    const size_t total = (size_t)strip->width * strip->height;
    uint8_t* rows = (uint8_t*)malloc(total);
    pellix_decoder* decoder = pellix_decoder_create(strip, reference);
    const size_t chunk = random_piece(size, size / 256);
    const size_t buffer = random_piece(total, total / 4096);
    size_t pushed = 0, produced = 0;
    int status = PELLIX_NEED_INPUT;
    while (status != PELLIX_FINISHED && status >= 0) {
        size_t got = 0;
        size_t room = buffer < total - produced ? buffer : total - produced;
        status = pellix_decoder_pull(decoder, rows + produced, room > 0 ? room : 1, &got);
        produced += got;
        if (status == PELLIX_NEED_INPUT) {
            if (pushed < size) {
                size_t n = chunk < size - pushed ? chunk : size - pushed;
                status = pellix_decoder_push(decoder, data + pushed, n);
                pushed += n;
            } else {
                status = pellix_decoder_finish(decoder);
            }
        }
    }
    char message[256];
    pellix_decoder_message(decoder, message, sizeof message);
    CHECK(status == PELLIX_FINISHED && produced == total,
          "%s: strip at row %u: status %d after %lu of %lu bytes: %s", name, strip->start, status,
          (unsigned long)produced, (unsigned long)total, message);
    pellix_decoder_destroy(decoder);
    if (status != PELLIX_FINISHED) {
        free(rows);
        return NULL;
    }
    return rows;
}

/* Decoding and re-encoding one vector; 0 when its files are not in `dir` (the small set lists the
 * cases it leaves out). */
static int check_case(const char* dir, const char* name) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s.plx", dir, name);
    bytes plx = read_file(path);
    snprintf(path, sizeof path, "%s/%s.pbm", dir, name);
    bytes pbm = read_file(path);
    snprintf(path, sizeof path, "%s/%s.pgm", dir, name);
    bytes pgm = read_file(path);
    uint32_t width = 0, height = 0;
    const uint8_t* expected = pgm_raster(&pgm, &width, &height);
    int found = plx.data != NULL;
    CHECK(!found || (pbm.data != NULL && expected != NULL), "%s: the reference or expected image is missing",
          name);
    if (plx.data == NULL || pbm.data == NULL || expected == NULL) goto done;

    pellix_reference reference = {PELLIX_REFERENCE_PBM, 0, 0, pbm.data, pbm.size, 0};
    pellix_image_info info;
    pellix_error error;
    CHECK(pellix_info(plx.data, plx.size, &info, NULL, 0, &error) == PELLIX_OK, "%s: %s", name,
          error.message);
    CHECK(info.width == width && info.height == height, "%s: %ux%u, expected %ux%u", name, info.width,
          info.height, width, height);

    /* The whole image into padded rows. */
    const ptrdiff_t stride = (ptrdiff_t)width + 7;
    uint8_t* pixels = (uint8_t*)malloc((size_t)stride * height);
    memset(pixels, 0xA5, (size_t)stride * height);
    int status = pellix_decode_image(plx.data, plx.size, &reference, pixels, stride, &error);
    CHECK(status == PELLIX_OK, "%s: decode_image: %d %s", name, status, error.message);
    for (uint32_t y = 0; status == PELLIX_OK && y < height; ++y) {
        const uint8_t* row = pixels + (ptrdiff_t)y * stride;
        if (memcmp(row, expected + (size_t)y * width, width) != 0) {
            CHECK(0, "%s: row %u differs", name, y);
            break;
        }
        for (ptrdiff_t x = width; x < stride; ++x)
            CHECK(row[x] == 0xA5, "%s: padding of row %u written", name, y);
    }

    /* Strip by strip into the whole image's rows, last strip first, gives the same image. */
    memset(pixels, 0, (size_t)stride * height);
    for (uint32_t i = info.strip_count; i-- > 0;) {
        status = pellix_decode_strips(plx.data, plx.size, &reference, i, 1, pixels, stride, &error);
        CHECK(status == PELLIX_OK, "%s: decode_strips %u: %s", name, i, error.message);
    }
    CHECK(rows_equal(pixels, stride, expected, width, height), "%s: the strips decoded apart differ", name);
    CHECK(pellix_decode_strips(plx.data, plx.size, &reference, info.strip_count, 1, pixels, stride, &error) ==
              PELLIX_ERROR_ARGUMENT,
          "%s: a strip beyond the last", name);

    /* The same reference image as packed bits and as run lists gives the same image. */
    const uint8_t* bits = pbm_raster(&pbm);
    if (info.mode == PELLIX_MODE_REFERENCE && bits != NULL) {
        size_t count = 0;
        int32_t* runs = runs_of_bits(bits, width, height, &count);
        const pellix_reference forms[2] = {{PELLIX_REFERENCE_BITS, width, height, bits,
                                            pbm.size - (size_t)(bits - pbm.data), (width + 7) / 8},
                                           {PELLIX_REFERENCE_RUNS, width, height, runs, count, 0}};
        for (int form = 0; form < 2; ++form) {
            memset(pixels, 0, (size_t)stride * height);
            status = pellix_decode_image(plx.data, plx.size, &forms[form], pixels, stride, &error);
            CHECK(status == PELLIX_OK && rows_equal(pixels, stride, expected, width, height),
                  "%s: reference as %s: %s", name, form == 0 ? "bits" : "runs", error.message);
        }
        free(runs);
    }

    /* Strip by strip: the streaming decoder in pieces equals the one-shot strip decode. */
    for (uint32_t i = 0; i < info.strip_count; ++i) {
        pellix_strip strip;
        const uint8_t* data;
        size_t size;
        strip_of(&plx, &info, i, &strip, &data, &size);
        const size_t total = (size_t)width * strip.height;
        uint8_t* once = (uint8_t*)malloc(total);
        status = pellix_decode_strip(&strip, data, size, &reference, once, width, &error);
        CHECK(status == PELLIX_OK, "%s: decode_strip %u: %s", name, i, error.message);
        CHECK(memcmp(once, expected + (size_t)strip.start * width, total) == 0, "%s: strip %u differs", name,
              i);
        uint8_t* streamed = stream_strip(&strip, data, size, &reference, name);
        CHECK(streamed == NULL || memcmp(streamed, once, total) == 0, "%s: streamed strip %u differs", name,
              i);
        free(streamed);
        free(once);
    }

    /* The expected image holds only the mode's levels: encoding it exactly and decoding round-trips. */
    pellix_encode_options options = {info.mode, info.mode == PELLIX_MODE_REFERENCE ? &reference : NULL, 0, 64,
                                     1};
    uint8_t* encoded = NULL;
    size_t encoded_size = 0;
    status = pellix_encode(expected, width, height, width, &options, &encoded, &encoded_size, &error);
    CHECK(status == PELLIX_OK, "%s: encode: %s", name, error.message);
    if (status == PELLIX_OK) {
        memset(pixels, 0, (size_t)stride * height);
        status = pellix_decode_image(encoded, encoded_size, &reference, pixels, stride, &error);
        CHECK(status == PELLIX_OK && rows_equal(pixels, stride, expected, width, height),
              "%s: the re-encoded image differs: %s", name, error.message);
    }
    pellix_free(encoded);
    free(pixels);
done:
    free(plx.data);
    free(pbm.data);
    free(pgm.data);
    return found;
}

/* The failures a caller meets: each a status and a message that says what is wrong. */
static void check_failures(const char* dir) {
    char path[4096];
    snprintf(path, sizeof path, "%s/syn-w2-m0.plx", dir);
    bytes plx = read_file(path);
    pellix_image_info info;
    pellix_error error;
    if (plx.data == NULL || pellix_info(plx.data, plx.size, &info, NULL, 0, &error) != PELLIX_OK) {
        CHECK(0, "syn-w2-m0 is needed for the failure cases");
        free(plx.data);
        return;
    }
    uint8_t* pixels = (uint8_t*)malloc((size_t)info.width * info.height);

    CHECK(pellix_decode_image(plx.data, plx.size, NULL, pixels, info.width, &error) ==
                  PELLIX_ERROR_ARGUMENT &&
              strstr(error.message, "reference") != NULL,
          "mode 0 without a reference: %s", error.message);
    CHECK(pellix_decode_image(plx.data, 10, NULL, pixels, info.width, &error) == PELLIX_ERROR_FORMAT &&
              error.message[0] != 0,
          "a cut container: %d %s", error.status, error.message);
    CHECK(pellix_decode_image(plx.data, plx.size, NULL, pixels, 0, NULL) == PELLIX_ERROR_ARGUMENT,
          "a short stride");

    /* Too small a reference image, as bytes. */
    uint8_t white[4] = {0, 0, 0, 0};
    pellix_reference small = {PELLIX_REFERENCE_BYTES, 2, 2, white, sizeof white, 2};
    CHECK(pellix_decode_image(plx.data, plx.size, &small, pixels, info.width, &error) ==
                  PELLIX_ERROR_ARGUMENT &&
              strstr(error.message, "2 x 2") != NULL,
          "a reference of the wrong size: %s", error.message);

    /* A strip whose data ends early: the one-shot decode and the streaming decoder both say so. */
    pellix_strip strip;
    const uint8_t* data;
    size_t size;
    strip_of(&plx, &info, 0, &strip, &data, &size);
    uint8_t* runs_white = (uint8_t*)calloc((size_t)info.width * info.height, 1);
    pellix_reference blank = {PELLIX_REFERENCE_BYTES,           info.width, info.height, runs_white,
                              (size_t)info.width * info.height, info.width};
    CHECK(pellix_decode_strip(&strip, data, size / 2, &blank, pixels, info.width, &error) ==
                  PELLIX_ERROR_DATA &&
              strstr(error.message, "ended") != NULL,
          "data cut in half: %d %s", error.status, error.message);
    pellix_decoder* decoder = pellix_decoder_create(&strip, &blank);
    size_t got = 0;
    CHECK(pellix_decoder_pull(decoder, pixels, 0, &got) == PELLIX_ERROR_ARGUMENT, "a pull without room");
    CHECK(pellix_decoder_pull(decoder, pixels, 1, &got) == PELLIX_NEED_INPUT,
          "a wrong call leaves the decoder usable");
    pellix_decoder_push(decoder, data, size / 2);
    pellix_decoder_finish(decoder);
    int status = pellix_decoder_pull(decoder, pixels, (size_t)info.width * strip.height, &got);
    char message[512];
    pellix_decoder_message(decoder, message, sizeof message);
    CHECK(status == PELLIX_ERROR_DATA && strstr(message, "ended") != NULL, "streamed data cut in half: %d %s",
          status, message);
    CHECK(pellix_decoder_push(decoder, data, 1) == PELLIX_ERROR_DATA, "a failed decoder keeps refusing");
    char cut[8];
    CHECK(pellix_decoder_message(decoder, cut, sizeof cut) == strlen(message) && strlen(cut) == 7,
          "the message is cut to the buffer and its full length answered");
    pellix_decoder_destroy(decoder);

    /* Wherever the data is cut, streaming it ends in a data error that says so, never an internal one:
       a cut inside a band is reported as corrupt data before the decoder gives up. */
    const size_t cuts[] = {size / 4, size / 3, size - size / 4, size - 1};
    for (size_t i = 0; i < sizeof cuts / sizeof cuts[0]; ++i) {
        decoder = pellix_decoder_create(&strip, &blank);
        pellix_decoder_push(decoder, data, cuts[i]);
        pellix_decoder_finish(decoder);
        status = pellix_decoder_pull(decoder, pixels, (size_t)info.width * strip.height, &got);
        pellix_decoder_message(decoder, message, sizeof message);
        CHECK(status == PELLIX_ERROR_DATA && (strstr(message, "ended") || strstr(message, "corrupt")),
              "data cut after %zu of %zu bytes: %d %s", cuts[i], size, status, message);
        pellix_decoder_destroy(decoder);
    }

    /* A decoder that cannot be made still answers, with its reason. */
    strip.mode = 5;
    decoder = pellix_decoder_create(&strip, &blank);
    CHECK(pellix_decoder_pull(decoder, pixels, 1, &got) == PELLIX_ERROR_ARGUMENT,
          "a decoder of an unknown mode");
    pellix_decoder_message(decoder, message, sizeof message);
    CHECK(strstr(message, "mode") != NULL, "its message: %s", message);
    pellix_decoder_destroy(decoder);

    /* Encoding: a pixel off the levels with `exact`, and mode 1 given a mask. */
    uint8_t grey[64 * 2];
    for (int i = 0; i < 128; ++i) grey[i] = (uint8_t)i;
    uint8_t* encoded = NULL;
    size_t encoded_size = 0;
    pellix_encode_options exact = {PELLIX_MODE_PLAIN, NULL, 0, 0, 1};
    CHECK(pellix_encode(grey, 64, 2, 64, &exact, &encoded, &encoded_size, &error) == PELLIX_ERROR_ARGUMENT &&
              strstr(error.message, "not exactly representable") != NULL,
          "exact encoding of bytes off the levels: %s", error.message);
    pellix_encode_options masked = {PELLIX_MODE_PLAIN, &blank, 0, 0, 0};
    CHECK(pellix_encode(grey, 64, 2, 64, &masked, &encoded, &encoded_size, &error) == PELLIX_ERROR_ARGUMENT,
          "mode 1 with a mask");
    pellix_encode_options odd_strips = {PELLIX_MODE_REFERENCE, NULL, 128, 33, 0};
    CHECK(pellix_encode(grey, 64, 2, 64, &odd_strips, &encoded, &encoded_size, &error) ==
              PELLIX_ERROR_ARGUMENT,
          "strips of 33 rows");
    CHECK(encoded == NULL, "nothing is handed out on failure");

    free(runs_white);
    free(pixels);
    free(plx.data);
}

int main(int argc, char** argv) {
    CHECK(pellix_version() == PELLIX_VERSION, "library %x, header %x", pellix_version(), PELLIX_VERSION);
    CHECK(strcmp(pellix_version_string(), PELLIX_VERSION_STRING) == 0, "%s", pellix_version_string());

    const char* dir = NULL;
    bytes manifest = {NULL, 0};
    for (int i = 1; i < argc && manifest.data == NULL; ++i) {
        char path[4096];
        snprintf(path, sizeof path, "%s/MANIFEST.tsv", argv[i]);
        manifest = read_file(path);
        dir = argv[i];
    }
    if (manifest.data == NULL) {
        fprintf(stderr, "capi_test: no MANIFEST.tsv in the folders given\n");
        return 1;
    }
    int cases = 0, missing = 0;
    char* text = (char*)realloc(manifest.data, manifest.size + 1);
    text[manifest.size] = '\0';
    for (char* line = strtok(text, "\n"); line != NULL; line = strtok(NULL, "\n")) {
        if (line[0] == '#') continue;
        char* tab = strchr(line, '\t');
        if (tab == NULL) continue;
        *tab = '\0';
        if (check_case(dir, line))
            ++cases;
        else
            ++missing;
    }
    free(text);
    check_failures(dir);
    printf("capi_test: %d vectors from %s, %d failed checks\n", cases, dir, failures);
    if (missing > 0) printf("capi_test: %d listed vectors are not in %s, skipped\n", missing, dir);
    return failures == 0 && cases > 0 ? 0 : 1;
}
