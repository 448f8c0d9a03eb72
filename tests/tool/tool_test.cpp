// The pellix tool as a user runs it: round trips in both modes, decoding that does not depend on
// threads, chunk or buffer sizes, and bad input that ends with one line, exit code 1 and no file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "encoder/imageencoder.h"
#include "encoder/quantiser.h"
#include "formats/netpbm.h"
#include "formats/plx.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Filled by ToolTest::Run. `out` holds the standard output only when Run got no `tail`; with one,
// the shell command decides where that output goes and `out` stays empty.
struct ToolRun {
    int code = -1; // the exit code; -1 when the tool did not exit normally (a crash)
    std::string out;
    std::string err;

    // The lines on stderr, without AddressSanitizer's note on an allocation it refused.
    std::vector<std::string> ErrLines() const {
        // A line is dropped only if it both starts with "==" and holds the allocation warning.
        // Other sanitizer reports also start with "==" and must still count as lines, so that a
        // test expecting one line fails on them. An empty `err` gives no lines.
        std::vector<std::string> lines;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("==", 0) != 0 ||
                line.find("WARNING: AddressSanitizer failed to allocate") == std::string::npos)
                lines.push_back(line);
        return lines;
    }
};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes ReadBytes(const fs::path& path) {
    return PellixTest::ReadFileBytes(path);
}

// The nearest table value to each byte, ties to the lower, worked out here from the table alone.
std::vector<std::uint8_t> Quantised(const std::vector<std::uint8_t>& pixels, bool withoutReference) {
    // The expected values come from the level table by brute force over the 256 byte values, not
    // from the encoder's own quantising, so a mistake there cannot hide in both sides of a
    // comparison.
    const auto& table = Pellix::LevelTable(withoutReference);
    std::uint8_t nearest[256];
    for (int byte = 0; byte < 256; ++byte) {
        // The search starts from 0, so 0 competes for every byte whatever the table holds. The
        // second half of the condition settles ties whatever the order of the table: with the
        // values 16 and 20, byte 18 is 2 away from both and becomes 16.
        int best = 0;
        for (int value : table)
            if (std::abs(value - byte) < std::abs(best - byte) ||
                (std::abs(value - byte) == std::abs(best - byte) && value < best))
                best = value;
        nearest[byte] = std::uint8_t(best);
    }
    std::vector<std::uint8_t> result(pixels.size());
    std::transform(pixels.begin(), pixels.end(), result.begin(), [&](std::uint8_t p) { return nearest[p]; });
    return result;
}

// The loop runs over the length of `a`, so `b` must be at least as long. Two empty inputs give 0.
int LargestChange(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

// A picture with gradients, edges and noise, so that both modes see every pixel class.
Pellix::GreyImage Picture(std::int32_t width, std::int32_t height) {
    Pellix::GreyImage image{width, height, Bytes(std::size_t(width) * std::size_t(height))};
    // The seed is fixed, so the same size gives the same picture in each run. The generator steps
    // once per pixel in row order, so the noise at a given place also depends on the width.
    std::uint32_t noise = 12345;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            // Ink forms blocks 5 pixels wide and 7 high, repeated every third block along a row.
            // The block at the top left has 0 / 5 + 0 / 7 = 0 and is ink, which the "verify
            // against the PLX of another picture" case relies on for its difference at row 0,
            // column 0.
            const bool ink = ((x / 5 + y / 7) % 3) == 0;
            // The noise comes from the top bits, because the low bits of a generator modulo 2^32
            // repeat after short periods. Ink gets 20 plus 0 to 15, so 20 to 35; paper gets 150
            // plus 0 to 99 plus 0 to 7, so 150 to 256, which is why the value is capped at 255
            // before the cast. A threshold of 128 therefore splits ink from paper exactly.
            const int value = ink ? 20 + int(noise >> 28) : 150 + (x * 3 + y) % 100 + int(noise >> 29);
            image.pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
                std::uint8_t(std::min(value, 255));
        }
    return image;
}

// Gives each test a folder of its own, in which the tool runs and all file names are relative.
// SetUp must run before Path, Run or Files, since they build on the folder it chooses.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        // Parameterised tests have slashes in their suite and test names, which would turn the one
        // folder name into nested folders.
        std::replace(name.begin(), name.end(), '/', '-');
        // The process id keeps test processes that run at the same time apart, and the test name
        // keeps the tests of one process apart. The folder is cleared before it is made, as an
        // aborted run with the same id may have left files in it.
        m_dir = fs::temp_directory_path() / ("pellix-tool-test-" + std::to_string(getpid()) + "-" + name);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path Path(const std::string& name) const { return m_dir / name; }

    // Runs the tool in the test's folder with a shell command line after "pellix"; `tail` may redirect.
    ToolRun Run(const std::string& arguments, const std::string& tail = "") const {
        // A huge image must fail as "not enough memory", also under AddressSanitizer.
        const std::string environment =
            "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1\" ";
        // The shell expands the ASAN_OPTIONS part to the caller's own value and a colon when there
        // is one, and to nothing otherwise, so the added option never replaces the caller's.
        // `tail` takes the place of the default redirection of standard output, while standard
        // error is captured in either case. The redirections come last, so in a pipeline they
        // apply to its last command.
        const std::string command = "cd '" + m_dir.string() + "' && " + environment + "'" + PELLIX_TOOL_PATH +
                                    "' " + arguments + " " + (tail.empty() ? "> .stdout" : tail) +
                                    " 2> .stderr";
        const int status = std::system(command.c_str());
        ToolRun run;
        // std::system returns a wait status rather than an exit code, so the code has to be taken
        // out with the macros, and only after WIFEXITED says that there is one.
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = ReadText(Path(".stdout"));
        run.err = ReadText(Path(".stderr"));
        // Both capture files go away before Run returns, or Files would list them and each
        // comparison with an earlier listing would fail. With a `tail` there may be no .stdout;
        // reading it then gives an empty string and removing it does nothing.
        fs::remove(Path(".stdout"));
        fs::remove(Path(".stderr"));
        return run;
    }

    // Runs and expects success, returning the run.
    ToolRun Ok(const std::string& arguments, const std::string& tail = "") const {
        // An EXPECT rather than an ASSERT, because an ASSERT needs a function that returns void.
        // The test goes on after a failure, so later checks may fail as a result of this one.
        ToolRun run = Run(arguments, tail);
        EXPECT_EQ(run.code, 0) << "pellix " << arguments << "\n" << run.err;
        return run;
    }

    // Lists the names directly in the test's folder, not their contents. The set sorts them, so
    // two listings compare equal whatever order the directory yields.
    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.insert(entry.path().filename().string());
        return names;
    }

    void WritePgm(const std::string& name, const Pellix::GreyImage& image) const {
        WriteBytes(Path(name), Pellix::WritePgm(image));
    }

    // Encodes `image` through the tool in both modes (mask by threshold 128) with strips of `stripRows`,
    // decodes again and checks the result against the quantised image; returns the mode-0 PLX.
    void ExpectRoundTrips(const Pellix::GreyImage& image, std::int32_t stripRows) {
        WritePgm("in.pgm", image);
        const std::string rows = " --strip-rows " + std::to_string(stripRows);
        // Mode 0 needs a bilevel mask on both sides: the encoder makes it by threshold and writes
        // it to mask.pbm, and the decoder reads that same file back as its reference. Mode 1 does
        // without. Both passes write in.plx and out.pgm, so each must finish its checks before the
        // next one starts.
        for (bool withoutReference : {false, true}) {
            SCOPED_TRACE(withoutReference ? "mode 1" : "mode 0");
            const std::vector<std::uint8_t> expected = Quantised(image.pixels, withoutReference);
            const ToolRun encoded =
                Ok(std::string("encode in.pgm -o in.plx") + rows +
                   (withoutReference ? " --mode 1" : " --threshold 128 --mask-out mask.pbm"));
            EXPECT_NE(
                encoded.err.find("largest change " + std::to_string(LargestChange(image.pixels, expected))),
                std::string::npos)
                << encoded.err;
            Ok(std::string("decode in.plx -o out.pgm") + (withoutReference ? "" : " --reference mask.pbm"));
            const Pellix::GreyImage decoded = Pellix::ReadPgm(ReadBytes(Path("out.pgm")));
            EXPECT_EQ(decoded.width, image.width);
            EXPECT_EQ(decoded.height, image.height);
            // The vectors are compared inside EXPECT_TRUE so that a failure does not print
            // thousands of pixels; the offset of the first difference is worked out only when the
            // check fails.
            EXPECT_TRUE(decoded.pixels == expected)
                << "first difference at byte "
                << std::mismatch(decoded.pixels.begin(), decoded.pixels.end(), expected.begin()).first -
                       decoded.pixels.begin();
            const Pellix::PlxImage plx = Pellix::ReadPlx(ReadBytes(Path("in.plx")));
            // Division rounded up, so a short last strip counts too: 200 rows in strips of 64 give
            // (200 + 63) / 64 = 4 strips, the last with 8 rows.
            const std::size_t strips =
                (std::size_t(image.height) + std::size_t(stripRows) - 1) / std::size_t(stripRows);
            EXPECT_EQ(plx.strips.size(), strips);
            EXPECT_EQ(plx.WithoutReference(), withoutReference);
        }
    }

private:
    fs::path m_dir;
};

TEST_F(ToolTest, RoundTripsEveryCorpusImageInBothModes) {
    const std::optional<fs::path> shared = PellixTest::SharedDir();
    if (!shared || !fs::is_directory(*shared / "corpus"))
        GTEST_SKIP() << "no corpus folder beside the project";
    // Sorted, because a directory iterator promises no order and the images should be tried in the
    // same order in each run.
    std::vector<fs::path> images;
    for (const auto& entry : fs::directory_iterator(*shared / "corpus"))
        if (entry.path().extension() == ".pgm") images.push_back(entry.path());
    ASSERT_FALSE(images.empty());
    std::sort(images.begin(), images.end());
    for (const fs::path& image : images) {
        SCOPED_TRACE(image.filename().string());
        ExpectRoundTrips(Pellix::ReadPgm(ReadBytes(image)), 512);
    }
}

// Width 1, height 1, heights that are no multiple of 32 and several strips with a short last one.
TEST_F(ToolTest, RoundTripsOddSizes) {
    struct Case {
        std::int32_t width, height, stripRows;
    };
    // The last strips include some far shorter than a band of 32 rows: 77 rows in strips of 32
    // leave 13, 200 in strips of 64 leave 8, and 129 in strips of 32 as well as 97 in strips of 96
    // leave a single row. Where the strip size exceeds the height, as with 45 rows and 512, the
    // whole image is one strip.
    for (const Case& c : {Case{1, 1, 512}, Case{1, 77, 32}, Case{93, 1, 32}, Case{37, 45, 512},
                          Case{61, 200, 64}, Case{20, 129, 32}, Case{300, 97, 96}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", strips of " +
                     std::to_string(c.stripRows));
        ExpectRoundTrips(Picture(c.width, c.height), c.stripRows);
    }
}

// Strips are decoded on several threads, fed in chunks and pulled into buffers of any size: the
// output stays the same byte for byte.
TEST_F(ToolTest, DecodesAlikeWhateverThreadsChunksAndBuffers) {
    struct Image {
        std::int32_t width, height;
        std::vector<std::string> options;
    };
    // With strips of 32 rows the 200-row picture has 7 strips, so 16 threads are more than there
    // are strips, and the 40-row picture has 2. The chunk sizes 7 and 1 are odd, so a chunk can
    // end inside one of the 16-bit words of the compressed stream. Byte-by-byte feeding is kept to
    // the small picture.
    const Image images[] = {
        {300,
         200,
         {"--threads 1", "--threads 3", "--threads 16", "--chunk-size 7 --buffer-size 7",
          "--chunk-size 4096 --buffer-size 4096", "--chunk-size 7 --buffer-size 4096 --threads 1",
          "--chunk-size 4096 --buffer-size 7 --threads 2"}},
        {40,
         40,
         {"--chunk-size 1 --buffer-size 1", "--chunk-size 1 --threads 1", "--buffer-size 1 --threads 2"}},
    };
    for (const Image& image : images) {
        WritePgm("in.pgm", Picture(image.width, image.height));
        for (bool withoutReference : {false, true}) {
            SCOPED_TRACE(std::to_string(image.width) + (withoutReference ? " mode 1" : " mode 0"));
            const std::string reference = withoutReference ? "" : " --reference mask.pbm";
            Ok(std::string("encode in.pgm -o in.plx --strip-rows 32") +
               (withoutReference ? " --mode 1" : " --threshold 128 --mask-out mask.pbm"));
            // The decode with default options is the yardstick here. This test shows only that the
            // options do not alter the output; that the pixels are right is checked by
            // ExpectRoundTrips.
            Ok("decode in.plx -o default.pgm" + reference);
            const Bytes expected = ReadBytes(Path("default.pgm"));
            // A file that is missing reads as empty, so without this check two failed decodes
            // would compare as equal.
            ASSERT_FALSE(expected.empty());
            for (const std::string& options : image.options) {
                SCOPED_TRACE(options);
                Ok("decode in.plx -o other.pgm " + options + reference);
                EXPECT_TRUE(ReadBytes(Path("other.pgm")) == expected);
            }
        }
    }
}

// ---- bad input: exit code 1, one line naming the file and the problem, nothing written ----

struct BadInputCase {
    // One row of the table of bad inputs. `make` runs after good.pgm, good.pbm and good.plx exist
    // and returns the contents of `file`; it may also write further files the command needs. Rows
    // whose command has no use for a made file call it "unused" and leave it empty, and then
    // `named` tells which file the message must blame.
    const char* name;
    const char* file;                                  // the bad file, written by `make`
    std::function<Bytes(const fs::path& folder)> make; // from the good files in the folder
    const char* arguments;                             // the command line after "pellix"
    const char* problem;                               // a part of the one line
    const char* named = nullptr;                       // the file the line names (default `file`)
};

// googletest finds this by its name and signature and uses it to show the parameter; without it, a
// struct like this would be shown as raw bytes.
void PrintTo(const BadInputCase& c, std::ostream* out) {
    *out << c.name;
}

// A text header followed by `rasterBytes` bytes of `fill`. The count matters to the cases: a PBM
// row of 70 pixels takes 9 bytes, so 100 rows take 900. In the case with a third number the header
// ends after the 100, since a PBM has no maxval, and "1\n" puts the file two bytes over.
Bytes Text(const std::string& text, std::size_t rasterBytes = 0, std::uint8_t fill = 0) {
    Bytes bytes(text.begin(), text.end());
    bytes.insert(bytes.end(), rasterBytes, fill);
    return bytes;
}

// Overwrites four bytes with `value`, lowest byte first, in a copy of the file: 33 becomes 21 00
// 00 00 in hex. `offset` + 4 must not exceed the size, as nothing here checks it.
Bytes Changed(Bytes bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + std::size_t(i)] = std::uint8_t(value >> (8 * i));
    return bytes;
}

// Parses the good file into fields, so a case can alter strips or sizes and have WritePlx lay the
// file out again instead of patching bytes at offsets.
Pellix::PlxImage GoodPlx(const fs::path& folder) {
    return Pellix::ReadPlx(ReadBytes(folder / "good.plx"));
}

// The good files these cases start from hold a picture of 70 x 100, encoded in mode 0 with strips
// of 32 rows, so good.plx has four strips of 32, 32, 32 and 4 rows. Each case should break just
// one thing, so that the expected text can come only from the check it is meant for.
const BadInputCase kBadInputs[] = {
    {"PLX with a wrong magic", "bad.plx",
     [](const fs::path& d) { return Changed(ReadBytes(d / "good.plx"), 0, 0x32584C50); },
     "decode bad.plx --reference good.pbm -o out.pgm", "wrong magic"},
    {"truncated PLX", "bad.plx",
     [](const fs::path& d) {
         Bytes b = ReadBytes(d / "good.plx");
         b.resize(b.size() / 2);
         return b;
     },
     "decode bad.plx --reference good.pbm -o out.pgm", "truncated file"},
    {"PLX with trailing bytes", "bad.plx",
     [](const fs::path& d) {
         Bytes b = ReadBytes(d / "good.plx");
         b.push_back(0);
         return b;
     },
     "decode bad.plx --reference good.pbm -o out.pgm", "trailing data"},
    {"inner strip off the band boundaries", "bad.plx",
     [](const fs::path& d) { return Changed(ReadBytes(d / "good.plx"), 24, 33); },
     "decode bad.plx --reference good.pbm -o out.pgm", "must be multiples of 32"},
    {"code tables the module rejects", "bad.plx",
     [](const fs::path& d) {
         Pellix::PlxImage plx = GoodPlx(d);
         // Only strip 1 is spoilt and strip 0 stays whole, so the message has to name the right
         // strip and its rows: 1 * 32 = 32 up to 63. The first 8 bytes of the tables are left as
         // they were.
         std::fill(plx.strips[1].codeTables.begin() + 8, plx.strips[1].codeTables.begin() + 60, 0xFF);
         return Pellix::WritePlx(plx);
     },
     "decode bad.plx --reference good.pbm -o out.pgm",
     "strip 1 (rows 32-63): The PellixLossless data is invalid"},
    {"compressed data that ends early", "bad.plx",
     [](const fs::path& d) {
         Pellix::PlxImage plx = GoodPlx(d);
         // The code tables of strip 2 stay intact, so the strip can be started and then runs out
         // of data.
         plx.strips[2].data.resize(8);
         return Pellix::WritePlx(plx);
     },
     "decode bad.plx --reference good.pbm -o out.pgm", "strip 2 (rows 64-95): the compressed data ended"},
    {"PBM and PLX of different sizes", "small.pbm",
     [](const fs::path&) {
         // A well-formed PBM that is one row short of the 100 rows in good.plx, so only the
         // comparison of sizes can refuse it.
         return Pellix::WritePbm(Pellix::BilevelImage{70, 99, Bytes(70 * 99, 0)});
     },
     "decode good.plx --reference small.pbm -o out.pgm", "the reference image is 70 x 99 but"},
    {"PLX too large for memory", "bad.plx",
     [](const fs::path& d) {
         Pellix::PlxImage plx = GoodPlx(d);
         plx.width = plx.height = 0x7FFFFFFF;
         // Mode 1 needs no reference image, so the command can leave out --reference and a missing
         // or mismatched mask cannot fail first. The one strip left gets the full height, so that
         // the strips still add up to the image.
         plx.attributes = Pellix::kPlxWithoutReference;
         plx.strips = {plx.strips[0]};
         plx.strips[0].height = 0x7FFFFFFF;
         return Pellix::WritePlx(plx);
     },
     "decode bad.plx -o out.pgm", "2147483647 x 2147483647 image"},
    {"mode-0 PLX wider than reference runs reach", "wide.plx",
     [](const fs::path& d) {
         Pellix::PlxImage plx = GoodPlx(d);
         plx.width = 40000;
         plx.height = 2;
         plx.strips = {plx.strips[0]};
         plx.strips[0].height = 2;
         // The reference has the same 40000 x 2 size as the PLX, so the width limit and not a size
         // mismatch must stop the decode. This extra file is written before the test lists the
         // folder, so it does not count as left behind.
         WriteBytes(d / "wide.pbm", Pellix::WritePbm(Pellix::BilevelImage{40000, 2, Bytes(80000, 1)}));
         return Pellix::WritePlx(plx);
     },
     "decode wide.plx --reference wide.pbm -o out.pgm", "at most 32767 pixels wide"},
    {"missing PLX", "unused", [](const fs::path&) { return Bytes{}; }, "decode missing.plx -o out.pgm",
     "cannot open the file", "missing.plx"},
    {"PLX given where a PBM belongs", "unused", [](const fs::path&) { return Bytes{}; },
     "decode good.plx --reference good.plx -o out.pgm", "PBM: wrong magic", "good.plx"},
    {"PGM with maxval 65535", "bad.pgm", [](const fs::path&) { return Text("P5 4 4 65535\n", 32); },
     "encode bad.pgm --mode 1 -o out.plx", "maxval 65535 not supported"},
    {"PGM with maxval 1", "bad.pgm", [](const fs::path&) { return Text("P5 4 4 1\n", 16); },
     "encode bad.pgm --threshold 128 -o out.plx", "maxval 1 not supported"},
    {"PGM with maxval 0", "bad.pgm", [](const fs::path&) { return Text("P5 4 4 0\n", 16); },
     "encode bad.pgm --mode 1 -o out.plx", "maxval is zero"},
    {"plain PGM", "bad.pgm", [](const fs::path&) { return Text("P2 1 1 255\n0\n"); },
     "encode bad.pgm --mode 1 -o out.plx", "wrong magic"},
    {"truncated PGM", "bad.pgm", [](const fs::path&) { return Text("P5 70 100 255\n", 6999); },
     "encode bad.pgm --mode 1 -o out.plx", "truncated raster: 7000 bytes expected, 6999 present"},
    {"PGM with a width beyond 32 bits", "bad.pgm",
     [](const fs::path&) { return Text("P5 99999999999 1 255\n", 1); }, "encode bad.pgm --mode 1 -o out.plx",
     "width too large"},
    {"PGM whose size overflows", "bad.pgm",
     [](const fs::path&) { return Text("P5 2147483647 2147483647 255\n", 16); }, "verify bad.pgm --mode 1",
     "truncated raster: 4611686014132420609 bytes expected"},
    {"PBM without its height", "bad.pbm", [](const fs::path&) { return Text("P4 70\n"); },
     "encode good.pgm --reference bad.pbm -o out.plx", "truncated header: missing height"},
    {"PBM with a third number", "bad.pbm", [](const fs::path&) { return Text("P4 70 100 1\n", 900); },
     "encode good.pgm --reference bad.pbm -o out.plx", "bytes of trailing data after the raster"},
    {"PBM with a negative width", "bad.pbm", [](const fs::path&) { return Text("P4 -70 100\n", 900); },
     "encode good.pgm --reference bad.pbm -o out.plx", "garbage where the width should be"},
    {"PBM comment running to the end", "bad.pbm",
     [](const fs::path&) { return Text("P4 70 # made by hand"); },
     "decode good.plx --reference bad.pbm -o out.pgm", "comment runs to the end of the file"},
    {"PBM and PGM of different sizes", "bad.pbm",
     [](const fs::path&) {
         return Pellix::WritePbm(Pellix::BilevelImage{71, 100, Bytes(7100, 0)});
     },
     "encode good.pgm --reference bad.pbm -o out.plx",
     "the reference image is 71 x 100 but good.pgm is 70 x 100"},
    {"mode-0 PGM wider than reference runs reach", "wide.pgm",
     [](const fs::path&) {
         // One pixel beyond the limit of 32767, with a raster of the right length, so that the PGM
         // itself is valid.
         return Pellix::WritePgm(Pellix::GreyImage{32768, 1, Bytes(32768, 0)});
     },
     "encode wide.pgm --threshold 128 -o out.plx", "at most 32767 pixels wide"},
    {"verify against the PLX of another picture", "other.plx",
     [](const fs::path& d) {
         const Pellix::BilevelImage mask = Pellix::ReadPbm(ReadBytes(d / "good.pbm"));
         // Same size, mask, mode and strip rows as good.plx, but a flat grey of 200. The good
         // picture begins with ink between 20 and 35, so the two differ from the very first pixel.
         return Pellix::WritePlx(
             Pellix::EncodeImage(Pellix::GreyImage{70, 100, Bytes(7000, 200)}, &mask, 32));
     },
     "verify good.pgm --reference good.pbm --plx other.plx",
     "the decoded image differs from the quantised good.pgm at row 0, column 0"},
    {"verify against a PLX of the other mode", "unused", [](const fs::path&) { return Bytes{}; },
     "verify good.pgm --mode 1 --plx good.plx", "holds a mode-0 image, but the options ask for mode 1",
     "good.plx"},
    {"--exact on a picture the levels do not hold", "unused", [](const fs::path&) { return Bytes{}; },
     "encode good.pgm --threshold 128 --exact -o out.plx --mask-out out.pbm",
     "not exactly representable in mode 0", "good.pgm"},
};

class BadInputTest : public ToolTest, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInputTest, SaysOneLineAndWritesNothing) {
    const BadInputCase& c = GetParam();
    WritePgm("good.pgm", Picture(70, 100));
    Ok("encode good.pgm --threshold 128 --mask-out good.pbm --strip-rows 32 -o good.plx -q");
    // The good files must exist by now, since `make` reads them from the folder it is given. The
    // listing is taken only afterwards, so the bad file and anything else `make` wrote belong to
    // the state the tool must leave unchanged.
    WriteBytes(Path(c.file), c.make(Path("")));
    const std::set<std::string> before = Files();

    const ToolRun run = Run(c.arguments);
    EXPECT_EQ(run.code, 1) << run.err;
    // An ASSERT, because the next step takes the first line and there may be none.
    ASSERT_EQ(run.ErrLines().size(), 1u) << run.err;
    const std::string line = run.ErrLines().front();
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix, such as "pellix: bad.plx: ".
    EXPECT_EQ(line.rfind(std::string("pellix: ") + (c.named ? c.named : c.file) + ": ", 0), 0u) << line;
    EXPECT_NE(line.find(c.problem), std::string::npos) << line;
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(Files(), before) << "a file was left behind";
}

// googletest accepts only letters, digits and underscores in these names, so everything else
// becomes an underscore: "plain PGM" turns into "plain_PGM". The names must still differ after
// that, as duplicates are refused. The cast is needed because isalnum is undefined for negative
// char values.
INSTANTIATE_TEST_SUITE_P(Table, BadInputTest, ::testing::ValuesIn(kBadInputs), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// A failed decode leaves an existing output file as it was, and a decode to standard output writes
// nothing.
TEST_F(ToolTest, FailedDecodeKeepsTheOldOutput) {
    WritePgm("good.pgm", Picture(70, 100));
    Ok("encode good.pgm --mode 1 --strip-rows 32 -o good.plx -q");
    Pellix::PlxImage plx = Pellix::ReadPlx(ReadBytes(Path("good.plx")));
    // Only the last of the four strips is cut short. The three before it decode well, so a tool
    // that wrote rows as they came would already have changed out.pgm or sent something to
    // standard output.
    plx.strips.back().data.resize(4);
    WriteBytes(Path("bad.plx"), Pellix::WritePlx(plx));
    WriteBytes(Path("out.pgm"), Text("old contents"));
    EXPECT_EQ(Run("decode bad.plx -o out.pgm").code, 1);
    EXPECT_EQ(ReadText(Path("out.pgm")), "old contents");
    const ToolRun piped = Run("decode bad.plx -o -");
    EXPECT_EQ(piped.code, 1);
    EXPECT_TRUE(piped.out.empty());
    // The exact set also shows that no temporary file stays behind after either failure.
    EXPECT_EQ(Files(), (std::set<std::string>{"bad.plx", "good.pgm", "good.plx", "out.pgm"}));
}

// Comments and any whitespace between the header's numbers are part of the formats; the one byte
// after the last number ends the header.
TEST_F(ToolTest, ReadsHeadersWithComments) {
    const Pellix::GreyImage image = Picture(70, 100);
    // Mixes comments after a number and on lines of their own with a tab and a carriage return.
    // The raster must follow directly after the newline behind 255, since one more byte would
    // shift every pixel.
    Bytes pgm = Text("P5\n# scanned\n70 # width\n\t100\r\n# levels\n255\n");
    pgm.insert(pgm.end(), image.pixels.begin(), image.pixels.end());
    WriteBytes(Path("in.pgm"), pgm);
    Ok("encode in.pgm --threshold 128 --mask-out mask.pbm -o in.plx -q");
    Bytes pbm = ReadBytes(Path("mask.pbm"));
    const std::string header = "P4\n70 100\n";
    // The raster is cut out below by the length of this header, 10 bytes, so the test has to stop
    // if the tool writes its header in another form.
    ASSERT_TRUE(std::equal(header.begin(), header.end(), pbm.begin()));
    Bytes commented = Text("P4 # mask\n# second comment\n70 # width\n\t100\n");
    commented.insert(commented.end(), pbm.begin() + std::ptrdiff_t(header.size()), pbm.end());
    WriteBytes(Path("commented.pbm"), commented);
    Ok("decode in.plx --reference commented.pbm -o out.pgm");
    EXPECT_TRUE(Pellix::ReadPgm(ReadBytes(Path("out.pgm"))).pixels == Quantised(image.pixels, false));
}

// ---- options ----

TEST_F(ToolTest, UsageErrorsExitWithTwo) {
    WritePgm("in.pgm", Picture(40, 40));
    // The inputs are valid and present, so only the command line can be at fault. One PLX is made
    // in each mode because "decode in0.plx -o out.pgm" is wrong only for a mode-0 file, which
    // needs --reference.
    Ok("encode in.pgm --mode 1 -o in.plx -q");
    Ok("encode in.pgm --threshold 128 --mask-out in.pbm -o in0.plx -q");
    const std::set<std::string> before = Files();
    for (const char* arguments : {"",
                                  "unpack in.plx",
                                  "decode in.plx",
                                  "decode in.plx -o",
                                  "decode in.plx -o out.pgm --fast",
                                  "decode in.plx out2.plx -o out.pgm",
                                  "decode in.plx -o out.pgm --threads 0",
                                  "decode in.plx -o out.pgm --chunk-size 0",
                                  "decode in.plx -o out.pgm --buffer-size x",
                                  "decode in0.plx -o out.pgm",
                                  "encode in.pgm -o out.plx",
                                  "encode in.pgm -o out.plx --strip-rows 33",
                                  "encode in.pgm -o out.plx --strip-rows 0",
                                  "encode in.pgm -o out.plx --threshold 257",
                                  "encode in.pgm -o out.plx --threshold 128 --reference in.pbm",
                                  "encode in.pgm -o out.plx --mode 1 --threshold 128",
                                  "encode in.pgm -o out.plx --mode 2",
                                  "encode in.pgm -o out.plx --mode 1 --mask-out m.pbm",
                                  "info",
                                  "verify in.pgm"}) {
        SCOPED_TRACE(arguments);
        const ToolRun run = Run(arguments);
        EXPECT_EQ(run.code, 2) << run.err;
        ASSERT_EQ(run.ErrLines().size(), 1u) << run.err;
        // Unlike bad input, a usage error names no file, but it must point the user to the help.
        EXPECT_EQ(run.err.rfind("pellix: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("pellix --help"), std::string::npos) << run.err;
    }
    EXPECT_EQ(Files(), before);
}

TEST_F(ToolTest, HelpAndVersionGoToStandardOutput) {
    // Help is asked for with an otherwise incomplete command too: the last one names a file that
    // does not exist in the folder and gives no output.
    for (const char* arguments : {"--help", "-h", "help", "decode -h", "encode in.pgm --help"}) {
        SCOPED_TRACE(arguments);
        const ToolRun run = Ok(arguments);
        EXPECT_EQ(run.out.rfind("usage: pellix COMMAND", 0), 0u);
        EXPECT_NE(run.out.find("exit codes: 0 success, 1 bad input, 2 usage error"), std::string::npos);
        EXPECT_TRUE(run.err.empty());
    }
    const ToolRun version = Ok("--version");
    EXPECT_EQ(version.out, std::string("pellix ") + PELLIX_VERSION + "\n");
}

// The largest change is said unless -q: 0 for a picture of table values only, which --exact takes.
TEST_F(ToolTest, EncodeSaysTheLargestChange) {
    for (bool withoutReference : {false, true}) {
        SCOPED_TRACE(withoutReference ? "mode 1" : "mode 0");
        const std::string mode = withoutReference ? " --mode 1" : " --threshold 128";
        Pellix::GreyImage image = Picture(50, 40);
        WritePgm("in.pgm", image);
        const int largest = LargestChange(image.pixels, Quantised(image.pixels, withoutReference));
        // Makes sure that the picture really loses something in this mode; otherwise the check of
        // the message would not tell a true figure from a constant 0.
        ASSERT_GT(largest, 0);
        // The space after the number keeps a longer number from matching, as "largest change 1"
        // would also be found in "largest change 12".
        EXPECT_NE(
            Ok("encode in.pgm -o in.plx" + mode).err.find("largest change " + std::to_string(largest) + " "),
            std::string::npos);
        EXPECT_TRUE(Ok("encode in.pgm -o in.plx -q" + mode).err.empty());
        EXPECT_TRUE(Ok("encode in.pgm -o in.plx --quiet" + mode).err.empty());

        // Each pixel is now a table value and its own nearest one, at distance 0, so encoding
        // changes nothing and --exact must accept the picture.
        image.pixels = Quantised(image.pixels, withoutReference);
        WritePgm("exact.pgm", image);
        const ToolRun exact = Ok("encode exact.pgm -o exact.plx --exact" + mode);
        EXPECT_NE(exact.err.find("largest change 0"), std::string::npos) << exact.err;
        EXPECT_EQ(exact.ErrLines().size(), 1u) << exact.err;
        EXPECT_GT(Ok("encode exact.pgm -o exact.plx -v" + mode).ErrLines().size(), 1u);
    }
}

// Pixels below the threshold are black in the mask; 0 makes all white and 256 all black.
TEST_F(ToolTest, ThresholdMakesTheMask) {
    // The four pixels sit on both sides of the thresholds tried. At 128, 127 is black (1) and 128
    // is white (0); at 255 only the pixel 255 stays white, so 256, beyond any byte, is needed to
    // make it black.
    WritePgm("in.pgm", Pellix::GreyImage{4, 1, Bytes{0, 127, 128, 255}});
    struct Case {
        int threshold;
        Bytes black;
    };
    for (const Case& c : {Case{128, {1, 1, 0, 0}}, Case{0, {0, 0, 0, 0}}, Case{1, {1, 0, 0, 0}},
                          Case{256, {1, 1, 1, 1}}, Case{255, {1, 1, 1, 0}}}) {
        SCOPED_TRACE(c.threshold);
        Ok("encode in.pgm -o in.plx -q --mask-out mask.pbm --threshold " + std::to_string(c.threshold));
        EXPECT_EQ(Pellix::ReadPbm(ReadBytes(Path("mask.pbm"))).pixels, c.black);
    }
}

TEST_F(ToolTest, StripRowsSplitTheImage) {
    WritePgm("in.pgm", Picture(20, 1100));
    struct Case {
        const char* option;
        std::vector<std::uint32_t> heights;
    };
    // 1100 rows leave 76 after two strips of 512, four of 256 or one of 1024. The empty option
    // shows the default of 512, and 2048 exceeds the height, so one strip takes all 1100 rows.
    for (const Case& c : {Case{"", {512, 512, 76}}, Case{"--strip-rows 256", {256, 256, 256, 256, 76}},
                          Case{"--strip-rows 1024", {1024, 76}}, Case{"--strip-rows 2048", {1100}}}) {
        SCOPED_TRACE(c.option);
        Ok(std::string("encode in.pgm --mode 1 -q -o in.plx ") + c.option);
        std::vector<std::uint32_t> heights;
        for (const Pellix::PlxStrip& strip : Pellix::ReadPlx(ReadBytes(Path("in.plx"))).strips)
            heights.push_back(strip.height);
        EXPECT_EQ(heights, c.heights);
    }
}

// "-" reads standard input and writes standard output, also through a pipe.
TEST_F(ToolTest, DashIsStandardInputAndOutput) {
    const Pellix::GreyImage image = Picture(70, 100);
    WritePgm("in.pgm", image);
    // The redirections are given as `tail`, so the shell connects the files and the tool sees only
    // the dashes.
    Ok("encode - --mode 1 -q -o -", "< in.pgm > piped.plx");
    Ok("decode - -o -", "< piped.plx > piped.pgm");
    EXPECT_TRUE(Pellix::ReadPgm(ReadBytes(Path("piped.pgm"))).pixels == Quantised(image.pixels, true));
    // The first command's output feeds a second run of the tool inside one shell line. The shell
    // reports the status of the last command, so the exit code and error text that Ok looks at are
    // those of the decode; the pixel comparison below covers the encode. The encoder has to write
    // mask.pbm before the decoder opens it.
    const ToolRun pipeline = Ok("encode in.pgm --threshold 128 --mask-out mask.pbm -q -o - | '" +
                                    std::string(PELLIX_TOOL_PATH) + "' decode - --reference mask.pbm -o -",
                                "> piped0.pgm");
    EXPECT_TRUE(Pellix::ReadPgm(ReadBytes(Path("piped0.pgm"))).pixels == Quantised(image.pixels, false));
    Ok("info -", "< piped.plx > info.txt");
    EXPECT_EQ(ReadText(Path("info.txt")).rfind("-: 70 x 100, mode 1", 0), 0u);
}

// verify encodes and decodes in memory, or decodes a given PLX, and says that they match.
TEST_F(ToolTest, VerifyPassesForBothModes) {
    WritePgm("in.pgm", Picture(100, 70));
    // An all-white mask of 100 x 70 pixels, unrelated to the ink in the picture: a reference only
    // has to match in size, and the round trip must hold with it.
    WriteBytes(Path("mask.pbm"), Pellix::WritePbm(Pellix::BilevelImage{100, 70, Bytes(7000, 0)}));
    for (const char* options :
         {"--mode 1", "--threshold 100 --strip-rows 32", "--reference mask.pbm --threads 1"}) {
        SCOPED_TRACE(options);
        // Run with -q first, which must print nothing on success, and then without it, where the
        // result is told on standard error.
        const ToolRun run = Ok(std::string("verify in.pgm -q ") + options);
        EXPECT_TRUE(run.err.empty());
        EXPECT_NE(Ok(std::string("verify in.pgm ") + options).err.find("in.pgm: verified"),
                  std::string::npos);
    }
    // The PLX is encoded with the same mask that verify is given, as a mode-0 file can be decoded
    // only with its own reference.
    Ok("encode in.pgm --reference mask.pbm -q -o in.plx");
    EXPECT_NE(
        Ok("verify in.pgm --reference mask.pbm --plx in.plx").err.find("in.pgm: verified against in.plx"),
        std::string::npos);
}

} // namespace
