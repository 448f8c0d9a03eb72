// Binary PGM and PBM: round trips, the PBM bit layout, headers with comments and odd whitespace, and
// a table of broken files that must each fail with a message naming the fault.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "formats/netpbm.h"
#include "testsupport.h"

namespace {

using Pellix::BilevelImage;
using Pellix::FormatError;
using Pellix::GreyImage;

// A string literal converts to std::string only up to its first NUL, so the file texts passed in
// here hold no zero byte. The copy itself goes by the string's length and keeps bytes above 0x7F
// unchanged.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// The standard fixes the output of mt19937 for a given seed, so a failing image comes back the
// same on each run and platform. The cast keeps the low 8 bits of each number, which lets the
// whole range 0 to 255 occur.
GreyImage RandomGrey(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    std::mt19937 random(seed);
    GreyImage image{width, height, {}};
    for (std::int32_t i = 0; i < width * height; ++i) image.pixels.push_back(std::uint8_t(random()));
    return image;
}

// Pixels are held unpacked, one byte each with the value 0 or 1; packing into bits is left to the
// writer under test.
BilevelImage RandomBilevel(std::int32_t width, std::int32_t height, std::uint32_t seed) {
    std::mt19937 random(seed);
    BilevelImage image{width, height, {}};
    for (std::int32_t i = 0; i < width * height; ++i) image.pixels.push_back(std::uint8_t(random() & 1));
    return image;
}

TEST(NetpbmTest, PgmRoundTrip) {
    // Width and height differ, so a reader or writer that swapped them would be caught by the size
    // checks even though both orders give 91 pixels.
    const GreyImage image = RandomGrey(13, 7, 1);
    const GreyImage back = Pellix::ReadPgm(Pellix::WritePgm(image));
    EXPECT_EQ(back.width, 13);
    EXPECT_EQ(back.height, 7);
    EXPECT_EQ(back.pixels, image.pixels);
}

// Widths around byte boundaries exercise the row padding.
TEST(NetpbmTest, PbmRoundTripAcrossRowPadding) {
    // The padding per row differs with the width: 1 leaves 7 unused bits, 7 leaves one, 8 and 16
    // leave none, 9 and 17 spill a single pixel into a new byte, and 100 takes 13 bytes with 4
    // unused bits. The width doubles as the seed.
    for (std::int32_t width : {1, 7, 8, 9, 16, 17, 100}) {
        const BilevelImage image = RandomBilevel(width, 5, std::uint32_t(width));
        const BilevelImage back = Pellix::ReadPbm(Pellix::WritePbm(image));
        EXPECT_EQ(back.width, width);
        EXPECT_EQ(back.height, 5);
        EXPECT_EQ(back.pixels, image.pixels) << "width " << width;
    }
}

// Bit 1 is black, most significant bit first, every row padded to a whole byte.
TEST(NetpbmTest, PbmBitLayout) {
    // Ten pixels take two bytes per row. The first row is A0 C0, or 10100000 11 and six padding
    // bits; the second is 01 40, or 00000001 01 and six padding bits.
    const std::vector<std::uint8_t> file = Bytes("P4\n10 2\n\xA0\xC0\x01\x40");
    const BilevelImage image = Pellix::ReadPbm(file);
    const std::vector<std::uint8_t> expected = {1, 0, 1, 0, 0, 0, 0, 0, 1, 1, //
                                                0, 0, 0, 0, 0, 0, 0, 1, 0, 1};
    EXPECT_EQ(image.pixels, expected);
    EXPECT_EQ(Pellix::WritePbm(image), Bytes("P4\n10 2\n\xA0\xC0\x01\x40"));
}

// Both packed readers, the one that takes over the file's bytes too, clear the padding bits.
TEST(NetpbmTest, PackedPbmReadersClearThePadding) {
    // These are the rows of the layout test with the six padding bits of each second byte set: FF
    // must come back as C0 and 7F as 40, while the two leading pixel bits stay.
    const std::vector<std::uint8_t> file = Bytes("P4\n10 2\n\xA0\xFF\x01\x7F");
    const std::vector<std::uint8_t> expected = {0xA0, 0xC0, 0x01, 0x40};
    EXPECT_EQ(Pellix::ReadPbmPacked(file).bits, expected);
    // The function takes its bytes by ownership, so it is given an explicit copy and the result
    // can be held against the same expected bytes as the other reader's.
    const Pellix::PackedBilevelImage taken =
        Pellix::ReadPbmPackedTakingBytes(std::vector<std::uint8_t>(file));
    EXPECT_EQ(taken.width, 10);
    EXPECT_EQ(taken.height, 2);
    EXPECT_EQ(taken.bits, expected);
}

TEST(NetpbmTest, HeadersWithCommentsAndAnyWhitespace) {
    struct Case {
        const char* name;
        std::string file;
    };
    // Each text describes the same 2 by 1 image with pixels 7 and 9, so one set of checks serves
    // the whole table. A new case has to keep that image and vary only the header.
    const Case cases[] = {
        {"plain", "P5\n2 1\n255\n\x07\x09"},
        {"spaces only", "P5 2 1 255 \x07\x09"},
        {"tabs, CR, FF, VT", "P5\t2\r1\f255\v\x07\x09"},
        {"CRLF", "P5\r\n2 1\r\n255\n\x07\x09"},
        {"comments between tokens", "P5\n# made by hand\n2 # width\n#\n1\n255\n\x07\x09"},
        {"comment right after maxval", "P5\n2 1\n255# the raster follows the newline\n\x07\x09"},
        {"comment right after the magic", "P5#x\n2 1 255\n\x07\x09"},
        {"many blanks", "P5  \n\n  2   1 \n\t 255\n\x07\x09"},
        {"leading zeros", "P5\n0002 01\n0255\n\x07\x09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GreyImage image;
        // A throw would leave the image empty, so the assertion ends the test here instead of
        // letting the checks below fail for a secondary reason. The trace names the case.
        ASSERT_NO_THROW(image = Pellix::ReadPgm(Bytes(c.file)));
        EXPECT_EQ(image.width, 2);
        EXPECT_EQ(image.height, 1);
        EXPECT_EQ(image.pixels, (std::vector<std::uint8_t>{7, 9}));
    }
    // The bilevel header has no maxval: the raster starts after the height. With width 3, E0 gives
    // 111 and 40 gives 010, each in the top bits of its own row byte.
    EXPECT_EQ(Pellix::ReadPbm(Bytes("P4 # comment\n3\n# two\n2\n\xE0\x40")).pixels,
              (std::vector<std::uint8_t>{1, 1, 1, 0, 1, 0}));
}

TEST(NetpbmTest, BrokenFilesFailWithTheirReason) {
    struct Case {
        bool pbm;
        std::string file;
        const char* message; // a part of the error text
    };
    // The limits sit on the edge of 32 bits: 2147483648 is refused as a width, while 2147483647 by
    // 2147483647 passes the number checks and must fail on the raster size, a product that needs
    // 64-bit arithmetic. For the 9 by 2 bitmap the expected size is 2 bytes per row times 2 rows,
    // hence 4. With both sizes zero, the width is the one reported.
    const Case cases[] = {
        {false, "", "too short"},
        {false, "P6\n1 1\n255\n\x01", "wrong magic"},
        {false, "P4\n1 1\n\x80", "wrong magic"},
        {true, "P5\n1 1\n255\n\x01", "wrong magic"},
        {false, "P52 1 255\n\x01\x02", "garbage after the magic"},
        {false, "P5", "missing width"},
        {false, "P5\n2", "missing height"},
        {false, "P5\n2 1", "missing maxval"},
        {false, "P5\n2 1\n255", "no raster follows"},
        {false, "P5\n2 1 # no line end", "comment runs to the end"},
        {false, "P5\nx 1\n255\n\x01", "garbage where the width"},
        {false, "P5\n-1 1\n255\n\x01", "garbage where the width"},
        {false, "P5\n+1 1\n255\n\x01", "garbage where the width"},
        {false, "P5\n2a 1\n255\n\x01\x02", "garbage after the width"},
        {false, "P5\n2 1.5\n255\n\x01\x02", "garbage after the height"},
        {false, "P5\n0 1\n255\n", "width is zero"},
        {false, "P5\n1 0\n255\n", "height is zero"},
        {true, "P4\n0 0\n", "width is zero"},
        {false, "P5\n2147483648 1\n255\n\x01", "width too large"},
        {false, "P5\n1 99999999999999999999\n255\n\x01", "height too large"},
        {false, "P5\n1 1\n65535\n\x01\x02", "maxval 65535 not supported"},
        {false, "P5\n1 1\n15\n\x01", "maxval 15 not supported"},
        {false, "P5\n2 2\n255\n\x01", "truncated raster: 4 bytes expected, 1 present"},
        {false, "P5\n2147483647 2147483647\n255\n\x01", "truncated raster"},
        {false, "P5\n1 1\n255\n\x01\x02", "1 bytes of trailing data"},
        {true, "P4\n9 2\n\x01\x02\x03", "truncated raster: 4 bytes expected, 3 present"},
        {true, "P4\n8 1\n", "truncated raster"},
        {true, "P4\n8 1\n\x01\x02", "trailing data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<std::uint8_t> bytes = Bytes(c.file);
        try {
            // The flag picks the reader and not the content, which is how the wrong-magic cases
            // hand a valid file of one kind to the reader of the other.
            if (c.pbm) {
                Pellix::ReadPbm(bytes);
            } else {
                Pellix::ReadPgm(bytes);
            }
            // Reached only if the reader did not throw. The failure is recorded and the loop goes
            // on, so one accepted file does not hide the remaining cases.
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // The text must also open with the format that was being read, so a fault in code
            // shared by both readers still names the right one.
            EXPECT_EQ(std::string(e.what()).substr(0, 3), c.pbm ? "PBM" : "PGM") << e.what();
        }
    }
}

TEST(NetpbmTest, WritersRefuseInconsistentImages) {
    // Three ways to be inconsistent: a zero width, 3 pixels where 2 by 2 needs 4, and 1 pixel
    // where 3 by 1 needs 3.
    EXPECT_THROW(Pellix::WritePgm(GreyImage{0, 1, {}}), FormatError);
    EXPECT_THROW(Pellix::WritePgm(GreyImage{2, 2, {1, 2, 3}}), FormatError);
    EXPECT_THROW(Pellix::WritePbm(BilevelImage{3, 1, {1}}), FormatError);
}

TEST(NetpbmTest, MissingFileNamesThePath) {
    try {
        Pellix::ReadPgmFile("/nonexistent/dir/image.pgm");
        ADD_FAILURE() << "accepted";
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/dir/image.pgm"), std::string::npos);
    }
}

TEST(NetpbmTest, ReadsConformanceVectorImages) {
    const auto shared = PellixTest::SharedDir();
    // Without the vectors the test counts as skipped, not failed, so the suite can run where the
    // folder is absent.
    if (!shared) GTEST_SKIP() << "shared vectors folder not present";
    const auto vectors = *shared / "vectors";
    // Only this file is probed. Once it exists, the matching .pbm and camera-m0.pgm are expected
    // too, and their absence fails the test instead of skipping it.
    if (!std::filesystem::exists(vectors / "syn-w2-m0.pgm")) GTEST_SKIP() << "vector syn-w2-m0 not present";

    const GreyImage grey = Pellix::ReadPgmFile(vectors / "syn-w2-m0.pgm");
    EXPECT_EQ(grey.width, 2);
    EXPECT_EQ(grey.height, 70);
    const BilevelImage mask = Pellix::ReadPbmFile(vectors / "syn-w2-m0.pbm");
    EXPECT_EQ(mask.width, 2);
    EXPECT_EQ(mask.height, 70);
    // Writing gives back the very file: both writers use the headers of the vectors.
    EXPECT_EQ(Pellix::WritePgm(grey), PellixTest::ReadFileBytes(vectors / "syn-w2-m0.pgm"));
    EXPECT_EQ(Pellix::WritePbm(mask), PellixTest::ReadFileBytes(vectors / "syn-w2-m0.pbm"));

    const GreyImage camera = Pellix::ReadPgmFile(vectors / "camera-m0.pgm");
    EXPECT_EQ(camera.width, 512);
    EXPECT_EQ(camera.height, 512);
}

} // namespace
