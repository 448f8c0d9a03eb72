// The pellix tool as a user runs it: round trips in both modes, decoding that does not depend on
// threads, chunk or buffer sizes, and bad input that ends with one line, exit code 1 and no file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "encoder/imageencoder.h"
#include "encoder/quantiser.h"
#include "formats/netpbm.h"
#include "formats/plx.h"
#include "formats/png.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// What Run gathers from one command. `out` stays empty when the command line sends standard output
// to a file of its own, because Run then finds nothing to read.
struct ToolRun {
    int code = -1; // the exit code; -1 when the tool did not exit normally (a crash)
    std::string out;
    std::string err;

    // The lines on stderr, without AddressSanitizer's note on an allocation it refused.
    std::vector<std::string> ErrLines() const {
        // A line is left out when it both starts with "==" and holds the sanitizer's allocation
        // warning; other sanitizer reports stay in the list, so a test that counts lines fails on
        // them.
        std::vector<std::string> lines;
        std::istringstream in(err);
        // getline drops the newline and gives no line for empty text, so a size of 1 means exactly
        // one message and 0 means silence.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("==", 0) != 0 ||
                line.find("WARNING: AddressSanitizer failed to allocate") == std::string::npos)
                lines.push_back(line);
        return lines;
    }
};

// A file that cannot be opened gives an empty string, not an error. Run depends on this when there
// is no .stdout file.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the contents of an existing file. The binary mode keeps bytes such as 0x0A as they are.
void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes ReadBytes(const fs::path& path) {
    return PellixTest::ReadFileBytes(path);
}

// The nearest table value to each byte, ties to the lower, worked out here from the table alone.
std::vector<std::uint8_t> Quantised(const std::vector<std::uint8_t>& pixels, bool withoutReference) {
    const auto& table = Pellix::LevelTable(withoutReference);
    // The answer for each of the 256 byte values is worked out once, so that a large picture costs
    // one lookup a pixel.
    std::uint8_t nearest[256];
    for (int byte = 0; byte < 256; ++byte) {
        int best = 0;
        // The second condition settles ties whatever the order of the table: with values 10 and
        // 20, byte 15 is 5 away from both and becomes 10.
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

// Gives the number that the tool should report as "largest change"; 0 for equal or empty pictures.
// `b` must be at least as long as `a`, whose size bounds the loop.
int LargestChange(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

// A picture with gradients, edges and noise, so that both modes see every pixel class.
Pellix::GreyImage Picture(std::int32_t width, std::int32_t height) {
    Pellix::GreyImage image{width, height, Bytes(std::size_t(width) * std::size_t(height))};
    // A fixed seed, so that the picture of a given size is the same in every run and tests can
    // make it again instead of keeping it.
    std::uint32_t noise = 12345;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            // A linear congruential step in unsigned arithmetic, which wraps modulo 2^32. The top
            // bits are used below because the low bits of such a generator repeat soon.
            noise = noise * 1103515245u + 12345u;
            // Cells 5 pixels wide and 7 high, a third of them ink along diagonals: in the first
            // row x = 0 to 4 is ink, 5 to 14 is paper and 15 to 19 is ink again.
            const bool ink = ((x / 5 + y / 7) % 3) == 0;
            // Ink is 20 + 0 to 15, so 20 to 35. Paper is 150 + 0 to 99 + 0 to 7, so 150 to 256. A
            // threshold of 128 therefore separates the two exactly.
            const int value = ink ? 20 + int(noise >> 28) : 150 + (x * 3 + y) % 100 + int(noise >> 29);
            // Paper can reach 150 + 99 + 7 = 256, which would become black 0 in a byte without the
            // limit of 255.
            image.pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
                std::uint8_t(std::min(value, 255));
        }
    return image;
}

// Gives a test an empty folder of its own and runs the tool inside it, so that command lines can
// use bare file names. Files and the helpers built on it see just what the test and the tool put
// there.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Names of parameterised tests hold slashes, as in "Table/BadInputTest"; left in, they
        // would make nested folders instead of one name.
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '-');
        // The process id keeps test programs that run at the same time out of each other's
        // folders.
        m_dir = fs::temp_directory_path() / ("pellix-tool-test-" + std::to_string(getpid()) + "-" + name);
        // Clears what an earlier process with the same id may have left, so that the folder starts
        // empty.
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
        // The cd comes first so that relative names in `arguments` and `tail` mean the test's
        // folder. `tail` takes the place of the redirection to .stdout, so a caller that gives one
        // has to say where standard output goes. Standard error always goes to .stderr.
        const std::string command = "cd '" + m_dir.string() + "' && " + environment + "'" + PELLIX_TOOL_PATH +
                                    "' " + arguments + " " + (tail.empty() ? "> .stdout" : tail) +
                                    " 2> .stderr";
        // std::system gives a wait status, not an exit code, so the code has to be taken out with
        // the macros: an exit with 2 becomes 2 through WEXITSTATUS.
        const int status = std::system(command.c_str());
        ToolRun run;
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // With a `tail` such as "> piped.plx" there is no .stdout; ReadText then gives an empty
        // string and the remove below does nothing.
        run.out = ReadText(Path(".stdout"));
        run.err = ReadText(Path(".stderr"));
        // Both capture files go before the caller looks at the folder; otherwise Files and
        // Snapshot would count them as written by the tool.
        fs::remove(Path(".stdout"));
        fs::remove(Path(".stderr"));
        return run;
    }

    // Runs and expects success, returning the run.
    ToolRun Ok(const std::string& arguments, const std::string& tail = "") const {
        // A failure is recorded with EXPECT, since ASSERT cannot be used in a function that
        // returns a value. The test therefore goes on after it.
        ToolRun run = Run(arguments, tail);
        EXPECT_EQ(run.code, 0) << "pellix " << arguments << "\n" << run.err;
        return run;
    }

    // The names directly in the test's folder, sorted by the set so that they compare equal
    // whatever order the directory gives. The contents of subfolders are not listed.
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
        // One input file serves both modes; in.plx and out.pgm are written again in each turn of
        // the loop.
        WritePgm("in.pgm", image);
        const std::string rows = " --strip-rows " + std::to_string(stripRows);
        for (bool withoutReference : {false, true}) {
            SCOPED_TRACE(withoutReference ? "mode 1" : "mode 0");
            // The codec keeps just the values of the mode's table, so the decoded picture is
            // compared with the quantised pixels and not with the original ones.
            const std::vector<std::uint8_t> expected = Quantised(image.pixels, withoutReference);
            const ToolRun encoded =
                Ok(std::string("encode in.pgm -o in.plx") + rows +
                   (withoutReference ? " --mode 1" : " --threshold 128 --mask-out mask.pbm"));
            // The tool's own figure must agree with the one worked out here from the original and
            // the quantised pixels.
            EXPECT_NE(
                encoded.err.find("largest change " + std::to_string(LargestChange(image.pixels, expected))),
                std::string::npos)
                << encoded.err;
            // In mode 0 the decoder needs the very mask that the encode above wrote with
            // --mask-out; mode 1 takes none.
            Ok(std::string("decode in.plx -o out.pgm") + (withoutReference ? "" : " --reference mask.pbm"));
            const Pellix::GreyImage decoded = Pellix::ReadPgm(ReadBytes(Path("out.pgm")));
            EXPECT_EQ(decoded.width, image.width);
            EXPECT_EQ(decoded.height, image.height);
            // A plain truth check, because EXPECT_EQ would print both pixel arrays on a failure.
            // The position of the first difference is worked out just when the check fails.
            EXPECT_TRUE(decoded.pixels == expected)
                << "first difference at byte "
                << std::mismatch(decoded.pixels.begin(), decoded.pixels.end(), expected.begin()).first -
                       decoded.pixels.begin();
            const Pellix::PlxImage plx = Pellix::ReadPlx(ReadBytes(Path("in.plx")));
            // Rounds up, so that a short last strip counts: 200 rows in strips of 64 give (200 +
            // 63) / 64 = 4, the last one with 8 rows.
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
    // The corpus lies outside the project and may be absent, which skips the test instead of
    // failing it.
    if (!shared || !fs::is_directory(*shared / "corpus"))
        GTEST_SKIP() << "no corpus folder beside the project";
    std::vector<fs::path> images;
    for (const auto& entry : fs::directory_iterator(*shared / "corpus"))
        if (entry.path().extension() == ".pgm") images.push_back(entry.path());
    // A folder without PGM files must fail here; the loop below would pass without having checked
    // anything.
    ASSERT_FALSE(images.empty());
    // Directory order is unspecified; sorting makes the order of the runs the same everywhere.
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
    // 77 rows in strips of 32 end with 13 rows, 129 with a single row, and 97 rows in strips of 96
    // with a single row too. 45 rows in strips of 512 make one strip that is no multiple of 32.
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
    // The first picture runs with tiny, large and unequal chunk and buffer sizes. Sizes of one
    // byte are kept for the small picture, as they take a step for every byte.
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
            // Strips of 32 rows give the threads something to share: 200 rows make 7 strips, fewer
            // than the 16 threads asked for, and 40 rows make 2.
            Ok(std::string("encode in.pgm -o in.plx --strip-rows 32") +
               (withoutReference ? " --mode 1" : " --threshold 128 --mask-out mask.pbm"));
            // The decode without options is the yardstick for all the option sets below.
            Ok("decode in.plx -o default.pgm" + reference);
            const Bytes expected = ReadBytes(Path("default.pgm"));
            // An empty yardstick would equal an empty result and hide a failure.
            ASSERT_FALSE(expected.empty());
            for (const std::string& options : image.options) {
                SCOPED_TRACE(options);
                Ok("decode in.plx -o other.pgm " + options + reference);
                EXPECT_TRUE(ReadBytes(Path("other.pgm")) == expected);
            }
        }
    }
}

// Strips encode on several threads into the very file one thread makes.
TEST_F(ToolTest, EncodesAlikeOnAnyThreads) {
    // 700 rows in strips of 32 make 22 strips, the last with 28 rows. So 64 threads are more than
    // there are strips, and 7 do not divide them evenly.
    WritePgm("in.pgm", Picture(90, 700));
    for (const char* mode : {" --mode 1", " --threshold 128"}) {
        SCOPED_TRACE(mode);
        Ok(std::string("encode in.pgm --strip-rows 32 -q --threads 1 -o one.plx") + mode);
        // The empty string leaves the number of threads to the tool.
        for (const char* threads : {"--threads 2", "--threads 7", "--threads 64", ""}) {
            SCOPED_TRACE(threads);
            Ok(std::string("encode in.pgm --strip-rows 32 -q -o many.plx ") + threads + mode);
            EXPECT_TRUE(ReadBytes(Path("many.plx")) == ReadBytes(Path("one.plx")));
        }
    }
}

// A PGM file is encoded strip by strip as its rows are read; the same picture through standard input
// is read whole: both give the same file, in every mode and on any threads.
TEST_F(ToolTest, EncodesFilesAsTheirRowsAreRead) {
    const Pellix::GreyImage picture = Picture(77, 150);
    WritePgm("in.pgm", picture);
    Pellix::GreyImage levels = picture;
    // Takes 0 to 255 down to 0 to 63, as 255 / 4 is 63, so no sample is above the maxval set next.
    for (std::uint8_t& pixel : levels.pixels) pixel = std::uint8_t(pixel / 4);
    levels.maxval = 63;
    WriteBytes(Path("levels.pgm"), Pellix::WritePgm(levels));
    // Run for its mask, which the "--reference mask.pbm" options below read; unused.plx is not
    // looked at.
    Ok("encode in.pgm --threshold 128 --mask-out mask.pbm -q -o unused.plx");
    for (const char* input : {"in.pgm", "levels.pgm"})
        for (const char* options :
             {"--threshold 100 --strip-rows 32 --mask-out m.pbm", "--reference mask.pbm",
              "--mode 1 --strip-rows 64", "--threshold 200 --strip-rows 32 --threads 1"}) {
            SCOPED_TRACE(std::string(input) + " " + options);
            Ok(std::string("encode ") + input + " -q -o rows.plx " + options);
            // Kept in memory before the second encode, which writes its mask to the same name. It
            // stays empty for the options without --mask-out.
            const Bytes mask = fs::exists(Path("m.pbm")) ? ReadBytes(Path("m.pbm")) : Bytes{};
            // The redirection to .stdout is written out because a `tail` replaces the usual one.
            Ok(std::string("encode - -q -o whole.plx ") + options, std::string("< ") + input + " > .stdout");
            EXPECT_TRUE(ReadBytes(Path("rows.plx")) == ReadBytes(Path("whole.plx")));
            if (!mask.empty()) {
                EXPECT_TRUE(ReadBytes(Path("m.pbm")) == mask);
            }
            // Without this the next options, which may write no mask, would find this one and
            // compare it with itself.
            fs::remove(Path("m.pbm"));
        }
}

// Many files into a folder: the same files as one command each, on one thread or many; a bad file
// fails alone, said in its line, and the others are still written.
TEST_F(ToolTest, BatchesMatchOneFileCommands) {
    const std::vector<std::string> names{"a", "b", "c", "d"};
    // Pictures of different sizes, from 40 x 70 to 79 x 163, so that files mixed up between
    // threads cannot compare equal.
    for (std::size_t i = 0; i < names.size(); ++i)
        WritePgm(names[i] + ".pgm", Picture(40 + 13 * std::int32_t(i), 70 + 31 * std::int32_t(i)));
    // No --mask-out here: with --threshold and --out-dir the masks are written beside the PLX
    // files, as the comparison of the .pbm files below shows.
    Ok("encode a.pgm b.pgm c.pgm d.pgm --threshold 128 --strip-rows 32 --out-dir many -q");
    Ok("encode a.pgm b.pgm c.pgm d.pgm --threshold 128 --strip-rows 32 --out-dir one --threads 1 -q");
    // No --reference either: the decode of a mode-0 file into a folder takes the mask of the same
    // name beside its input.
    Ok("decode many/a.plx many/b.plx many/c.plx many/d.plx --out-dir pictures");
    Ok("decode many/a.plx many/b.plx many/c.plx many/d.plx --out-dir pictures1 --threads 1 --format png -q");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The one-file command is the yardstick. Its outputs are written again for each name and
        // compared before the next turn.
        Ok("encode " + name + ".pgm --threshold 128 --strip-rows 32 -q --mask-out single.pbm -o single.plx");
        EXPECT_TRUE(ReadBytes(Path("many/" + name + ".plx")) == ReadBytes(Path("single.plx")));
        EXPECT_TRUE(ReadBytes(Path("one/" + name + ".plx")) == ReadBytes(Path("single.plx")));
        EXPECT_TRUE(ReadBytes(Path("many/" + name + ".pbm")) == ReadBytes(Path("single.pbm")));
        Ok("decode single.plx --reference single.pbm -o single.pgm");
        EXPECT_TRUE(ReadBytes(Path("pictures/" + name + ".pgm")) == ReadBytes(Path("single.pgm")));
        // PNG and PGM files cannot be equal byte for byte, so the pixels are compared.
        EXPECT_TRUE(Pellix::ReadPngGrey(ReadBytes(Path("pictures1/" + name + ".png")), false).pixels ==
                    Pellix::ReadPgm(ReadBytes(Path("single.pgm"))).pixels);
    }
    // A mask taken beside each input; one file without its mask.
    fs::remove(Path("many/c.pbm"));
    // The folder still holds four pictures from the decode above; it has to go so that c.pgm can
    // be seen to be missing.
    fs::remove_all(Path("pictures"));
    // Run and not Ok, because one failed file makes the exit code of the whole batch 1.
    const ToolRun run = Run("decode many/a.plx many/b.plx many/c.plx many/d.plx --out-dir pictures");
    EXPECT_EQ(run.code, 1);
    // One line for the failed file and one summary. ASSERT, since the lines are indexed below.
    // `rfind(text, 0) == 0` in these tests means "starts with".
    ASSERT_EQ(run.ErrLines().size(), 2u) << run.err;
    EXPECT_EQ(run.ErrLines()[0].rfind("pellix: many/c.plx: a mode-0 image needs its reference image", 0), 0u);
    EXPECT_NE(run.ErrLines()[1].find("decoded 3 of 4 files"), std::string::npos) << run.err;
    EXPECT_NE(run.ErrLines()[1].find("1 failed"), std::string::npos) << run.err;
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(Path("pictures")))
        written.insert(entry.path().filename());
    EXPECT_EQ(written, (std::set<std::string>{"a.pgm", "b.pgm", "d.pgm"}));
}

// The corpus into folders: every file as a one-file command makes it, in both modes, on one thread
// or all.
TEST_F(ToolTest, BatchesTheCorpusAsOneFileCommands) {
    const std::optional<fs::path> shared = PellixTest::SharedDir();
    if (!shared || !fs::is_directory(*shared / "corpus"))
        GTEST_SKIP() << "no corpus folder beside the project";
    std::string inputs, plxs;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(*shared / "corpus"))
        if (entry.path().extension() == ".pgm") {
            names.push_back(entry.path().stem().string());
            // Quoted for the shell, as the corpus path comes from outside the test's folder.
            inputs += " '" + entry.path().string() + "'";
            plxs += " one/" + names.back() + ".plx";
        }
    ASSERT_FALSE(names.empty());
    struct Mode {
        const char* encode; // the mode's options
        const char* single; // and what a one-file command adds
        const char* decode;
    };
    // In mode 0 the one-file encode writes single.pbm and the one-file decode reads it back; mode
    // 1 adds no options to either.
    for (const Mode& mode : {Mode{" --threshold 128", " --mask-out single.pbm", " --reference single.pbm"},
                             Mode{" --mode 1", "", ""}}) {
        SCOPED_TRACE(mode.encode);
        // The folders are used again by the second mode, whose files replace those of the first
        // under the same names.
        Ok("encode" + inputs + " -q --out-dir one --threads 1" + mode.encode);
        Ok("encode" + inputs + " -q --out-dir all" + mode.encode);
        // Decodes the files in "one". For mode 0 this relies on the masks that the batch encode
        // put beside them.
        Ok("decode" + plxs + " -q --out-dir decoded");
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const std::string input = "'" + (*shared / "corpus" / (name + ".pgm")).string() + "'";
            Ok("encode " + input + " -q -o single.plx" + mode.encode + mode.single);
            EXPECT_TRUE(ReadBytes(Path("one/" + name + ".plx")) == ReadBytes(Path("single.plx")));
            EXPECT_TRUE(ReadBytes(Path("all/" + name + ".plx")) == ReadBytes(Path("single.plx")));
            // Must follow the single encode of the same turn, whose single.plx and, in mode 0,
            // single.pbm it reads.
            Ok(std::string("decode single.plx -q -o single.pgm") + mode.decode);
            EXPECT_TRUE(ReadBytes(Path("decoded/" + name + ".pgm")) == ReadBytes(Path("single.pgm")));
        }
    }
}

// ---- bad input: exit code 1, one line naming the file and the problem, nothing written ----

struct BadInputCase {
    // Also the name of the test once its other characters become underscores, so two rows must
    // still differ after that change.
    const char* name;
    const char* file;                                  // the bad file, written by `make`
    // Called for every row, also for those whose file is "unused". It may write further files into
    // the folder itself, such as a mask that fits the bad file.
    std::function<Bytes(const fs::path& folder)> make; // from the good files in the folder
    const char* arguments;                             // the command line after "pellix"
    const char* problem;                               // a part of the one line
    const char* named = nullptr;                       // the file the line names (default `file`; "": none)
    int code = 1;                                      // the exit code: 1 bad input, 2 usage error
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure
// instead of the bytes of the struct.
void PrintTo(const BadInputCase& c, std::ostream* out) {
    *out << c.name;
}

// The text followed by `rasterBytes` bytes of `fill`, for headers that should or should not match
// their raster: "P5 70 100 255" with 6999 bytes is one byte short of 70 x 100.
Bytes Text(const std::string& text, std::size_t rasterBytes = 0, std::uint8_t fill = 0) {
    Bytes bytes(text.begin(), text.end());
    bytes.insert(bytes.end(), rasterBytes, fill);
    return bytes;
}

// Writes four bytes, low byte first, over those at `offset`, which must all lie inside the string.
// In a PLX the file header takes 20 bytes and the first strip's start 4, so 33 at offset 24 makes
// that strip 33 rows high instead of 32.
Bytes Changed(Bytes bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + std::size_t(i)] = std::uint8_t(value >> (8 * i));
    return bytes;
}

// Parsed afresh at each call, so a row can change its copy without touching good.plx or another
// row's.
Pellix::PlxImage GoodPlx(const fs::path& folder) {
    return Pellix::ReadPlx(ReadBytes(folder / "good.plx"));
}

// A PNG made by hand, its pixels in stored (uncompressed) deflate blocks: colour type 0 (grey) or 2
// (RGB), 8 bits a sample, `samples` row after row.
std::uint32_t PngCrc(const Bytes& bytes, std::size_t from) {
    // The bitwise CRC-32 that PNG chunks carry: it starts with all bits set, runs from `from` to
    // the end and is inverted at last.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        crc ^= bytes[i];
        // Each step shifts one bit out at the low end and mixes the polynomial in when that bit
        // was set.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

// PNG numbers have their high byte first, unlike those of a PLX: 70 becomes 00 00 00 46.
void PutBigEndian(Bytes& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(std::uint8_t(value >> shift));
}

void AppendChunk(Bytes& png, const char* type, const Bytes& data) {
    PutBigEndian(png, std::uint32_t(data.size()));
    // Taken after the length is written, because a chunk's CRC covers its type and data but not
    // its length.
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutBigEndian(png, PngCrc(png, start));
}

Bytes StoredPng(std::uint32_t width, std::uint32_t height, std::uint8_t colourType, const Bytes& samples) {
    // Derived from the samples, so it suits both colour types: 12 bytes for a 2 x 2 RGB picture
    // are 6 a row. `height` must not be 0, and `samples` must divide evenly into rows.
    const std::size_t rowBytes = samples.size() / height;
    Bytes raw;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0); // filter: none
        raw.insert(raw.end(), samples.begin() + std::ptrdiff_t(y * rowBytes),
                   samples.begin() + std::ptrdiff_t((y + 1) * rowBytes));
    }
    // The two-byte zlib header. Read as one number, 0x7801, it is a multiple of 31, as the format
    // asks.
    Bytes zlib{0x78, 0x01};
    // A stored block has a 16-bit length and so holds at most 65535 bytes; longer data takes
    // several blocks. The test for 0 gives empty data its one block.
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t length = std::min<std::size_t>(65535, raw.size() - at);
        // The first byte of a stored block is 1 for the last block and 0 for one that another
        // follows; its type bits are zero.
        zlib.push_back(at + length == raw.size() ? 1 : 0);
        // The length and then its complement, each low byte first. A grey picture of 70 x 100 has
        // 100 rows of 71 bytes with the filter byte, 7100 in all: BC 1B and then 43 E4.
        for (std::uint32_t half : {std::uint32_t(length), std::uint32_t(~length & 0xFFFFu)}) {
            zlib.push_back(std::uint8_t(half));
            zlib.push_back(std::uint8_t(half >> 8));
        }
        zlib.insert(zlib.end(), raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + length));
        if (length == 0) break;
    }
    // The Adler-32 checksum that ends a zlib stream, taken over the uncompressed bytes including
    // the filter bytes; 65521 is the largest prime below 2^16.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutBigEndian(zlib, b << 16 | a);
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    PutBigEndian(header, width);
    PutBigEndian(header, height);
    // 8 bits a sample and the colour type, then zeros for compression, filter method and no
    // interlacing.
    header.insert(header.end(), {8, colourType, 0, 0, 0});
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", zlib);
    AppendChunk(png, "IEND", {});
    return png;
}

// A 280-byte PLX whose header claims 1 x 2^31 - 1 pixels with 16 bytes of strip data.
Bytes TallPlx(const fs::path&) {
    return ReadBytes(PellixTest::ProjectDataDir() / "tall-1x2147483647.plx");
}

// Every file of a folder with its bytes and permissions, to show that a command left them alone.
std::map<std::string, std::pair<Bytes, fs::perms>> Snapshot(const fs::path& folder) {
    // Keyed by name, so two snapshots compare equal whatever order the directory gives. An equal
    // pair shows that nothing was added, removed, rewritten with other bytes or given other
    // permissions.
    std::map<std::string, std::pair<Bytes, fs::perms>> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = {ReadBytes(entry.path()), entry.status().permissions()};
    return files;
}

const BadInputCase kBadInputs[] = {
    {"PLX with a wrong magic", "bad.plx",
     [](const fs::path& d) { return Changed(ReadBytes(d / "good.plx"), 0, 0x31594C50); },
     "decode bad.plx --reference good.pbm -o out.pgm", "wrong magic"},
    {"truncated PLX", "bad.plx",
     [](const fs::path& d) {
         Bytes b = ReadBytes(d / "good.plx");
         // Half the file keeps its magic and sizes, so it is the missing rest that is refused.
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
         // The first 8 bytes and the size of the block stay, so the container still parses and the
         // refusal comes from the module that reads the tables.
         std::fill(plx.strips[1].codeTables.begin() + 8, plx.strips[1].codeTables.begin() + 60, 0xFF);
         return Pellix::WritePlx(plx);
     },
     "decode bad.plx --reference good.pbm -o out.pgm",
     "strip 1 (rows 32-63): The PellixLossless data is invalid"},
    {"compressed data that ends early", "bad.plx",
     [](const fs::path& d) {
         Pellix::PlxImage plx = GoodPlx(d);
         plx.strips[2].data.resize(284); // above the bit a pixel needs at least
         return Pellix::WritePlx(plx);
     },
     "decode bad.plx --reference good.pbm -o out.pgm",
     "strip 2 (rows 64-95): the compressed data is corrupt or ends early: 284 bytes gave 0 of 32 rows"},
    {"PBM and PLX of different sizes", "small.pbm",
     [](const fs::path&) {
         // One row less than good.plx has, with one byte for each pixel in memory.
         return Pellix::WritePbm(Pellix::BilevelImage{70, 99, Bytes(70 * 99, 0)});
     },
     "decode good.plx --reference small.pbm -o out.pgm", "the reference image is 70 x 99 but"},
    {"PLX too large for memory", "bad.plx",
     [](const fs::path& d) {
         Pellix::PlxImage plx = GoodPlx(d);
         // The one strip gets the same height below, so the header and its strips agree and the
         // size itself is what fails.
         plx.width = plx.height = 0x7FFFFFFF;
         // Mode 1, so that the missing reference image is not the problem reported.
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
         // A mask of the same 40000 x 2 pixels; without it the command would fail over the mask
         // and not over the width limit.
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
    {"plain PGM with a sample above maxval", "bad.pgm",
     [](const fs::path&) { return Text("P2 2 1 255\n0 256\n"); }, "encode bad.pgm --mode 1 -o out.plx",
     "sample 1 is not a number from 0 to 255"},
    {"plain PBM claiming more pixels than it has bytes", "bad.pbm",
     [](const fs::path&) { return Text("P1 70000 100000\n0101"); },
     "encode good.pgm --reference bad.pbm -o out.plx", "truncated raster: 7000000000 pixels but"},
    {"PGM of maxval 63 with a byte above it", "bad.pgm",
     [](const fs::path&) { return Text("P5 2 1 63\n?@"); }, "encode bad.pgm --mode 1 -o out.plx",
     "sample 1 is 64, above maxval 63"},
    {"RGB PNG without --grey", "rgb.png", [](const fs::path&) { return StoredPng(2, 2, 2, Bytes(12, 90)); },
     "encode rgb.png --mode 1 -o out.plx",
     "an 8-bit RGB image; 8-bit grey is taken as it is, --grey converts"},
    {"8-bit PNG as a reference image", "mask.png",
     [](const fs::path&) { return StoredPng(70, 100, 0, Bytes(7000, 0)); },
     "encode good.pgm --reference mask.png -o out.plx", "a reference image is a 1-bit grey PNG"},
    {"PNG claiming more pixels than it can hold", "big.png",
     [](const fs::path&) {
         Bytes png = StoredPng(1, 1, 0, Bytes(1, 0));
         // The signature takes 8 bytes, the chunk length 4 and its type 4, so the width starts at
         // offset 16 and the height at 20. Their top bytes change 1 into 0x7F000001.
         png[16] = png[20] = 0x7F; // width and height 0x7F000001
         // The type and the 13 data bytes of IHDR, offsets 12 to 28, which its CRC covers.
         Bytes header(png.begin() + 12, png.begin() + 29);
         const std::uint32_t crc = PngCrc(header, 0);
         // Writes the new CRC at offset 29, high byte first. With the old one the file could be
         // refused for its checksum before its size is looked at.
         for (int i = 0; i < 4; ++i) png[29 + std::size_t(i)] = std::uint8_t(crc >> (24 - 8 * i));
         return png;
     },
     "encode big.png --mode 1 -o out.plx", "pixels claimed by a file of"},
    {"truncated PNG", "cut.png",
     [](const fs::path&) {
         Bytes png = StoredPng(70, 100, 0, Bytes(7000, 0));
         // The 40 bytes are the whole IEND chunk of 12 and the last 28 of IDAT: its CRC, the
         // Adler-32 sum and 20 bytes of pixels.
         png.resize(png.size() - 40);
         return png;
     },
     "encode cut.png --mode 1 -o out.plx", "PNG: "},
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
         // One column wider than good.pgm.
         return Pellix::WritePbm(Pellix::BilevelImage{71, 100, Bytes(7100, 0)});
     },
     "encode good.pgm --reference bad.pbm -o out.plx",
     "the reference image is 71 x 100 but good.pgm is 70 x 100"},
    {"mode-0 PGM wider than reference runs reach", "wide.pgm",
     [](const fs::path&) {
         // One pixel above the limit of 32767, in a single row to keep the file small.
         return Pellix::WritePgm(Pellix::GreyImage{32768, 1, Bytes(32768, 0)});
     },
     "encode wide.pgm --threshold 128 -o out.plx", "at most 32767 pixels wide"},
    {"verify against the PLX of another picture", "other.plx",
     [](const fs::path& d) {
         const Pellix::BilevelImage mask = Pellix::ReadPbm(ReadBytes(d / "good.pbm"));
         // A flat picture of 200 made with the same mask. good.pgm starts with an ink pixel of 20
         // to 35, so the first difference is at row 0, column 0.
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
    // The checks of the second container, and the data's end in either.
    {"strip data with a bit flipped", "bad.plx",
     [](const fs::path& d) {
         Bytes plx = ReadBytes(d / "good2.plx");
         const Pellix::PlxImage image = Pellix::ReadPlx(plx);
         // Counts back from the end by the 8 bytes that the second container adds for a strip and
         // then by half the last strip's data, so the flipped bit lies inside that data.
         plx[plx.size() - 8 - image.strips.back().data.size() / 2] ^= 0x10;
         return plx;
     },
     "decode bad.plx --reference good.pbm -o out.pgm", "strip 3 (rows 96-99): the data is damaged"},
    {"code tables with a bit flipped", "bad.plx",
     [](const fs::path& d) {
         Pellix::PlxImage plx = Pellix::ReadPlx(ReadBytes(d / "good2.plx"));
         // The stored check stays as it was read, so it no longer fits the changed block.
         plx.strips[2].codeTables[40] ^= 1;
         return Pellix::WritePlx(plx);
     },
     "verify good.pgm --reference good.pbm --plx bad.plx",
     "strip 2 (rows 64-95): the code-table block is damaged"},
    {"mask with one pixel changed", "changed.pbm",
     [](const fs::path& d) {
         Pellix::BilevelImage mask = Pellix::ReadPbm(ReadBytes(d / "good.pbm"));
         // The pixel in row 3, column 5. One pixel is enough to make the mask a different one for
         // the file's digest.
         mask.pixels[3 * 70 + 5] ^= 1;
         return Pellix::WritePbm(mask);
     },
     "decode good2.plx --reference changed.pbm -o out.pgm",
     "the reference image is not the one this file was made with", "good2.plx"},
    {"strip data that goes on after its last row", "bad.plx",
     [](const fs::path& d) {
         Pellix::PlxImage plx = Pellix::ReadPlx(ReadBytes(d / "good2.plx"));
         plx.strips[1].data.insert(plx.strips[1].data.end(), {0, 0, 0, 0});
         // Makes the checks fit the longer data; otherwise the strip would be refused as damaged
         // before its end is reached.
         Pellix::AddChecks(plx, nullptr);
         // AddChecks was given no mask, so the digest of the right one is taken from good2.plx
         // again.
         plx.referenceDigest = Pellix::ReadPlx(ReadBytes(d / "good2.plx")).referenceDigest;
         return Pellix::WritePlx(plx);
     },
     "decode bad.plx --reference good.pbm -o out.pgm",
     "strip 1 (rows 32-63): its data goes on after its last row"},
    {"strip data with one byte after its last row", "bad.plx",
     [](const fs::path& d) {
         Pellix::PlxImage plx = GoodPlx(d);
         // good.plx is in the first container, so there are no checks to renew after the change.
         plx.strips[0].data.push_back(0);
         return Pellix::WritePlx(plx);
     },
     "decode bad.plx --reference good.pbm -o out.pgm",
     "strip 0 (rows 0-31): its data goes on after its last row"},
    // Memory bounded by the input: a header may claim any size, the data holds at least a bit a pixel.
    {"PLX claiming more pixels than --max-pixels", "tall.plx", TallPlx, "decode tall.plx -o out.pgm",
     "a 1 x 2147483647 image has 2147483647 pixels, more than --max-pixels 1073741824"},
    {"PLX claiming more pixels than --max-pixels, to PNG", "tall.plx", TallPlx, "decode tall.plx -o out.png",
     "more than --max-pixels 1073741824"},
    {"PLX whose data cannot hold its pixels", "tall.plx", TallPlx,
     "decode tall.plx -o out.pgm --max-pixels 4294967296",
     "strip 0 (rows 0-2147483646): 16 bytes of data cannot hold its 2147483647 pixels"},
    {"image beyond the --max-pixels asked for", "unused", [](const fs::path&) { return Bytes{}; },
     "decode good.plx --reference good.pbm -o out.pgm --max-pixels 6999",
     "has 7000 pixels, more than --max-pixels 6999", "good.plx"},
    // Never destroy an input, whatever name the output has.
    {"encode onto its input", "unused", [](const fs::path&) { return Bytes{}; },
     "encode good.pgm --threshold 128 -o good.pgm", "is an input file as well", "good.pgm", 2},
    {"decode onto its input", "unused", [](const fs::path&) { return Bytes{}; },
     "decode good.plx --reference good.pbm -o ./good.plx", "is an input file as well", "./good.plx", 2},
    {"output onto the reference image", "unused", [](const fs::path&) { return Bytes{}; },
     "encode good.pgm --reference good.pbm -o good.pbm", "is an input file as well", "good.pbm", 2},
    {"output through a hard link to the input", "link.pgm",
     [](const fs::path& d) {
         // The link exists once this returns, so the test does not write the returned bytes. Both
         // names lead to one file, which comparing paths alone would not show.
         fs::create_hard_link(d / "good.pgm", d / "link.pgm");
         return ReadBytes(d / "good.pgm");
     },
     "encode good.pgm --mode 1 -o link.pgm", "is an input file as well", "link.pgm", 2},
    {"mask and image written to one file", "unused", [](const fs::path&) { return Bytes{}; },
     "encode good.pgm --threshold 128 --mask-out out.x -o out.x", "names the same file as the output",
     "out.x", 2},
    // An existing output that may not be written stays.
    {"read-only output", "old.pgm",
     [](const fs::path& d) {
         WriteBytes(d / "old.pgm", Text("old contents"));
         fs::permissions(d / "old.pgm",
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         // The file is there already, read-only; the test sees that and leaves it alone, as
         // writing to it again could fail.
         return Text("old contents");
     },
     "decode good.plx --reference good.pbm -o old.pgm", "cannot replace the file (Permission denied)"},
    // One standard stream each.
    {"standard output twice", "unused", [](const fs::path&) { return Bytes{}; },
     "encode good.pgm --threshold 128 --mask-out - -o -", "stands for standard output only once", "-", 2},
    {"standard input twice", "unused", [](const fs::path&) { return Bytes{}; },
     "decode - --reference - -o out.pgm < good.plx", "stands for standard input only once", "-", 2},
    // With several threads the first bad strip is named, as with one.
    {"two bad strips on many threads", "bad.plx",
     [](const fs::path& d) {
         Pellix::PlxImage plx = GoodPlx(d);
         // The early strip lacks its last two bytes, which shows late in its decoding, while the
         // tables of strip 3 fail at the start. Strip 1 must still be the one named.
         plx.strips[1].data.resize(plx.strips[1].data.size() - 2);
         std::fill(plx.strips[3].codeTables.begin() + 8, plx.strips[3].codeTables.begin() + 60, 0xFF);
         return Pellix::WritePlx(plx);
     },
     "decode bad.plx --reference good.pbm -o out.pgm --threads 4", "strip 1 (rows 32-63)"},
    // Messages: a problem of the data exits 1; the system's reason for a failed write.
    {"mode-0 image without its reference image", "unused", [](const fs::path&) { return Bytes{}; },
     "decode good.plx -o out.pgm", "a mode-0 image needs its reference image", "good.plx"},
    {"output on a full device", "unused", [](const fs::path&) { return Bytes{}; },
     "decode good.plx --reference good.pbm -o /dev/full", "cannot write the file (No space left on device)",
     "/dev/full"},
    {"bench with -q", "unused", [](const fs::path&) { return Bytes{}; }, "bench good.pgm -q",
     "bench takes no option -q", "", 2},
};

// The folder and command helpers of ToolTest, with one row of the table as the parameter.
class BadInputTest : public ToolTest, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInputTest, SaysOneLineAndWritesNothing) {
    const BadInputCase& c = GetParam();
    // All the good files come from this picture; the sizes and strip numbers in the table depend
    // on 70 x 100 and on strips of 32 rows.
    WritePgm("good.pgm", Picture(70, 100));
    // good.plx in the first container (no checks: the module sees what the cases break), good2.plx
    // in the second.
    Ok("encode good.pgm --threshold 128 --mask-out good.pbm --strip-rows 32 -o good.plx -q --container 1");
    // Made with the mask from the command above, so good.pbm is the right reference image for both
    // files.
    Ok("encode good.pgm --reference good.pbm --strip-rows 32 -o good2.plx -q");
    // Runs after the good files are written, since most rows read and change them.
    const Bytes made = c.make(Path(""));
    // A file that `make` put there itself, such as a hard link or a read-only output, is kept as
    // it is.
    if (std::string(c.file) != "unused" && !fs::exists(Path(c.file))) WriteBytes(Path(c.file), made);
    // Taken after all the preparation and right before the run, so that a difference below can
    // come from the tool alone.
    const auto before = Snapshot(Path(""));

    const ToolRun run = Run(c.arguments);
    EXPECT_EQ(run.code, c.code) << run.err;
    // ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(run.ErrLines().size(), 1u) << run.err;
    const std::string line = run.ErrLines().front();
    // A null `named` means the bad file itself; an empty one means that the line names no file and
    // goes on right after "pellix: ".
    const std::string named = c.named ? c.named : c.file;
    EXPECT_EQ(line.rfind("pellix: " + (named.empty() ? "" : named + ": "), 0), 0u) << line;
    EXPECT_NE(line.find(c.problem), std::string::npos) << line;
    if (c.code == 2) {
        EXPECT_NE(line.find("(try pellix --help)"), std::string::npos) << line;
    }
    EXPECT_TRUE(run.out.empty());
    // Covers outputs, masks and temporary files left behind as well as changed inputs and
    // permissions.
    EXPECT_EQ(Snapshot(Path("")), before) << "a file was left behind or changed";
}

// Test names may hold letters, digits and underscores, so other characters are replaced: "mode-0
// PGM" becomes "mode_0_PGM".
INSTANTIATE_TEST_SUITE_P(Table, BadInputTest, ::testing::ValuesIn(kBadInputs), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// With several bad strips, the line names the first of them whatever the threads: here a late strip
// fails at once (its code tables) and an early one only at its end (its data stops short).
TEST_F(ToolTest, FirstBadStripIsSaidOnAnyThreads) {
    // 256 rows, so eight strips of 32, numbered 0 to 7.
    WritePgm("in.pgm", Picture(64, 32 * 8));
    // The first container has no checks, so the damage is found by decoding and not by a checksum
    // beforehand.
    Ok("encode in.pgm --mode 1 --strip-rows 32 --container 1 -q -o good.plx");
    Pellix::PlxImage plx = Pellix::ReadPlx(ReadBytes(Path("good.plx")));
    // Strip 2 is the first bad one; the three with broken tables come after it.
    plx.strips[2].data.resize(plx.strips[2].data.size() - 2);
    for (std::size_t bad : {5u, 6u, 7u})
        std::fill(plx.strips[bad].codeTables.begin() + 8, plx.strips[bad].codeTables.begin() + 60, 0xFF);
    WriteBytes(Path("bad.plx"), Pellix::WritePlx(plx));
    // On one thread the message is fixed; it is the yardstick for the runs on eight.
    const ToolRun one = Run("decode bad.plx -o out.pgm --threads 1");
    ASSERT_EQ(one.code, 1);
    EXPECT_NE(one.err.find("strip 2 (rows 64-95)"), std::string::npos) << one.err;
    // Which strip fails first may differ from run to run, so one matching run would prove little.
    // The whole of standard error has to match, not just the strip number.
    for (int run = 0; run < 8; ++run) EXPECT_EQ(Run("decode bad.plx -o out.pgm --threads 8").err, one.err);
}

// A failed decode leaves an existing output file as it was, and a decode to standard output writes
// nothing.
TEST_F(ToolTest, FailedDecodeKeepsTheOldOutput) {
    WritePgm("good.pgm", Picture(70, 100));
    Ok("encode good.pgm --mode 1 --strip-rows 32 -o good.plx -q");
    Pellix::PlxImage plx = Pellix::ReadPlx(ReadBytes(Path("good.plx")));
    // Four bytes are 32 bits, too few for the last strip's 4 rows of 70, that is 280 pixels of at
    // least one bit each.
    plx.strips.back().data.resize(4);
    WriteBytes(Path("bad.plx"), Pellix::WritePlx(plx));
    WriteBytes(Path("out.pgm"), Text("old contents"));
    EXPECT_EQ(Run("decode bad.plx -o out.pgm").code, 1);
    EXPECT_EQ(ReadText(Path("out.pgm")), "old contents");
    // With "-" there is no old file to keep; the rule is that nothing at all reaches standard
    // output.
    const ToolRun piped = Run("decode bad.plx -o -");
    EXPECT_EQ(piped.code, 1);
    EXPECT_TRUE(piped.out.empty());
    // No temporary file may remain from either run.
    EXPECT_EQ(Files(), (std::set<std::string>{"bad.plx", "good.pgm", "good.plx", "out.pgm"}));
}

// PNG in and out: 8-bit grey pictures and 1-bit masks give the same files as PGM and PBM, and a
// decoded PNG holds the same pixels; "-o X.png" writes PNG whatever else is asked.
TEST_F(ToolTest, RoundTripsThroughPng) {
    const Pellix::GreyImage picture = Picture(70, 100);
    WritePgm("in.pgm", picture);
    WriteBytes(Path("in.png"), Pellix::WritePngGrey(picture));
    // Both encodes write a mask, one as PBM and one as PNG, which the checks and the decodes below
    // use.
    Ok("encode in.pgm --threshold 128 --mask-out mask.pbm -q -o from-pgm.plx");
    Ok("encode in.png --threshold 128 --mask-out mask.png -q -o from-png.plx");
    EXPECT_TRUE(ReadBytes(Path("from-pgm.plx")) == ReadBytes(Path("from-png.plx")));
    EXPECT_TRUE(Pellix::IsPng(ReadBytes(Path("mask.png"))));
    // Compared as pixels, because the two mask files are in different formats.
    EXPECT_EQ(Pellix::ReadPngMask(ReadBytes(Path("mask.png"))).pixels,
              Pellix::ReadPbm(ReadBytes(Path("mask.pbm"))).pixels);
    // The two decodes mix the formats, a PNG mask with PNG output and a PBM mask with PGM output,
    // and must give the same pixels.
    Ok("decode from-png.plx --reference mask.png -o out.png");
    Ok("decode from-png.plx --reference mask.pbm -o out.pgm");
    const Pellix::GreyImage png = Pellix::ReadPngGrey(ReadBytes(Path("out.png")), false);
    EXPECT_TRUE(png.pixels == Pellix::ReadPgm(ReadBytes(Path("out.pgm"))).pixels);
    EXPECT_TRUE(png.pixels == Quantised(picture.pixels, false));
    // The ending counts in capitals as well.
    Ok("decode from-png.plx --reference mask.png -o OUT.PNG");
    EXPECT_TRUE(Pellix::IsPng(ReadBytes(Path("OUT.PNG"))));
    // An RGB picture whose channels agree becomes that grey with --grey.
    Bytes rgb;
    // Three equal bytes a pixel, so the 70 x 100 picture has rows of 210 bytes in StoredPng.
    for (std::uint8_t value : picture.pixels) rgb.insert(rgb.end(), 3, value);
    WriteBytes(Path("rgb.png"), StoredPng(70, 100, 2, rgb));
    // This takes the mask from a file where from-pgm.plx used the threshold. The mask is the same,
    // so the files must be equal.
    Ok("encode rgb.png --grey --reference mask.png -q -o from-rgb.plx");
    EXPECT_TRUE(ReadBytes(Path("from-rgb.plx")) == ReadBytes(Path("from-pgm.plx")));
}

// A PGM of maxval 63 holds the levels themselves: it encodes without a change and decodes back to
// the same bytes with --levels; plain PGM and PBM encode as their binary twins.
TEST_F(ToolTest, RoundTripsLevelsAndPlainNetpbm) {
    for (bool withoutReference : {false, true}) {
        SCOPED_TRACE(withoutReference ? "mode 1" : "mode 0");
        const std::string mode = withoutReference ? " --mode 1" : " --reference mask.pbm";
        Pellix::GreyImage levels = Picture(61, 45);
        // 0 to 255 becomes 0 to 63, which fits the maxval set next.
        for (std::uint8_t& pixel : levels.pixels) pixel = std::uint8_t(pixel / 4);
        levels.maxval = 63;
        WriteBytes(Path("levels.pgm"), Pellix::WritePgm(levels));
        Pellix::BilevelImage mask{61, 45, Bytes(61 * 45, 0)};
        // Every third pixel is black, a pattern that has nothing to do with the picture: the mask
        // may be any image of the same size.
        for (std::size_t i = 0; i < mask.pixels.size(); i += 3) mask.pixels[i] = 1;
        WriteBytes(Path("mask.pbm"), Pellix::WritePbm(mask));
        // --exact refuses a picture that would change, so success shows that these levels are
        // kept.
        Ok("encode levels.pgm --exact -q -o levels.plx" + mode);
        // `mode` names the reference image in mode 0, which the decoder needs too; in mode 1 it
        // would be an encoder's option and is left out.
        Ok(std::string("decode levels.plx --levels -o back.pgm") + (withoutReference ? "" : mode));
        // The files are equal as a whole, so the header with its maxval of 63 comes back as well.
        EXPECT_TRUE(ReadBytes(Path("back.pgm")) == ReadBytes(Path("levels.pgm")));

        std::string plain = "P2\n# plain\n61 45\n63\n", plainMask = "P1 61 45\n";
        for (std::size_t i = 0; i < levels.pixels.size(); ++i) {
            // Samples need whitespace between them in plain PGM; a row ends after column 60, the
            // last of 61.
            plain += std::to_string(levels.pixels[i]) + (i % 61 == 60 ? "\n" : " ");
            // In plain PBM the digits may stand without spaces, and 1 is black.
            plainMask += mask.pixels[i] != 0 ? '1' : '0';
        }
        WriteBytes(Path("plain.pgm"), Text(plain));
        WriteBytes(Path("plain.pbm"), Text(plainMask));
        Ok("encode plain.pgm -q -o plain.plx" + (withoutReference ? mode : " --reference plain.pbm"));
        // Equal output for the plain and the binary twin, mask included in mode 0.
        EXPECT_TRUE(ReadBytes(Path("plain.plx")) == ReadBytes(Path("levels.plx")));
    }
}

// Both containers decode to the same image; --no-check decodes a file whose checks fail as the
// first container would, and info says which checks a file has.
TEST_F(ToolTest, ChecksOfTheSecondContainer) {
    WritePgm("in.pgm", Picture(70, 100));
    // Without --container the second one is written, as info confirms below.
    Ok("encode in.pgm --threshold 128 --mask-out in.pbm --strip-rows 32 -q -o two.plx");
    // Takes the mask of the first encode, so the two files differ in their container alone.
    Ok("encode in.pgm --reference in.pbm --strip-rows 32 -q --container 1 -o one.plx");
    Ok("decode two.plx --reference in.pbm -o two.pgm");
    Ok("decode one.plx --reference in.pbm -o one.pgm");
    EXPECT_TRUE(ReadBytes(Path("two.pgm")) == ReadBytes(Path("one.pgm")));
    // The checks take 4 bytes for the file and 8 for each strip; 100 rows in strips of 32 are 4
    // strips, so 36 bytes more.
    EXPECT_EQ(ReadBytes(Path("two.plx")).size(), ReadBytes(Path("one.plx")).size() + 4 + 4 * 8);
    EXPECT_NE(Ok("info two.plx").out.find("container 2: CRC-32C of each strip"), std::string::npos);
    EXPECT_NE(Ok("info one.plx").out.find("container 1: no checks"), std::string::npos);

    Pellix::BilevelImage mask = Pellix::ReadPbm(ReadBytes(Path("in.pbm")));
    // One pixel of the first row, enough to make the digest of the mask differ.
    mask.pixels[7] ^= 1;
    WriteBytes(Path("changed.pbm"), Pellix::WritePbm(mask));
    Pellix::PlxImage damaged = Pellix::ReadPlx(ReadBytes(Path("two.plx")));
    damaged.strips[1].dataCrc ^= 1; // the data itself is intact
    WriteBytes(Path("damaged.plx"), Pellix::WritePlx(damaged));
    // info describes a file with failed checks and still ends with 0; the mismatch is part of its
    // text.
    EXPECT_NE(Ok("info damaged.plx").out.find("strip 1: rows 32-63, code tables"), std::string::npos);
    EXPECT_NE(Ok("info damaged.plx").out.find("CRC-32C does not match"), std::string::npos);
    EXPECT_EQ(Run("decode damaged.plx --reference in.pbm -o out.pgm").code, 1);
    // The data was left intact, so with the check passed over it decodes to the right picture.
    Ok("decode damaged.plx --reference in.pbm -o out.pgm --no-check");
    EXPECT_TRUE(ReadBytes(Path("out.pgm")) == ReadBytes(Path("one.pgm")));
    EXPECT_EQ(Run("decode two.plx --reference changed.pbm -o out.pgm").code, 1);
    Ok("decode two.plx --reference changed.pbm -o out.pgm --no-check");
    // The first container holds no digest of the mask, so a wrong mask of the right size is
    // accepted without --no-check.
    Ok("decode one.plx --reference changed.pbm -o unchecked.pgm");
    // The picture made with the wrong mask is not compared with the true one; it has to be the
    // same from both containers.
    EXPECT_TRUE(ReadBytes(Path("out.pgm")) == ReadBytes(Path("unchecked.pgm")));
}

// Replacing an existing output keeps its permissions (the new file is a new inode: another hard
// link to the old one keeps the old contents, as with sed -i).
TEST_F(ToolTest, ReplacedOutputKeepsItsMode) {
    WritePgm("in.pgm", Picture(30, 40));
    Ok("encode in.pgm --mode 1 -q -o in.plx");
    WriteBytes(Path("out.pgm"), Text("old contents"));
    // Read and write for the owner and read for the group, a set that a newly made file is
    // unlikely to get by default.
    fs::permissions(Path("out.pgm"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    Ok("decode in.plx -o out.pgm");
    EXPECT_EQ(fs::status(Path("out.pgm")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Shows that the old contents were really replaced and that the permissions are not simply
    // those of an untouched file.
    EXPECT_EQ(Pellix::ReadPgm(ReadBytes(Path("out.pgm"))).width, 30);
}

// SIGINT or SIGTERM while the output is written: the temporary file goes, the tool ends by the signal
// (the shell says 128 + its number) and an existing output stays as it was.
TEST_F(ToolTest, SignalRemovesTheTemporaryFile) {
    // 600000 pixels, so that the slow decode below runs long enough.
    WritePgm("in.pgm", Picture(300, 2000));
    Ok("encode in.pgm --mode 1 -q -o in.plx");
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // Written again for each signal, so that both start from the same three files.
        WriteBytes(Path("out.pgm"), Text("old contents"));
        // Forked here and not through Run, because the test needs the tool's own process id to
        // send the signal and its own wait status, not a shell's.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Pulled one byte at a time, the decode lasts long enough to be interrupted.
            const std::string plx = Path("in.plx").string(), out = Path("out.pgm").string();
            // The child does not change into the test's folder, so the paths are full ones. The
            // list has to end with a null pointer of type char*, hence the cast.
            execl(PELLIX_TOOL_PATH, "pellix", "decode", plx.c_str(), "-o", out.c_str(), "--threads", "1",
                  "--chunk-size", "1", "--buffer-size", "1", "-q", static_cast<char*>(nullptr));
            // Reached just when execl fails. _exit ends the child at once, without running the
            // test program's exit handlers a second time.
            _exit(127);
        }
        int status = 0;
        // The folder holds in.pgm, in.plx and out.pgm, so a fourth file is the temporary one.
        // waitpid with WNOHANG gives 0 while the child runs; another value means it has ended, and
        // the loop stops then too.
        bool temporarySeen = false;
        while (!temporarySeen && waitpid(child, &status, WNOHANG) == 0) temporarySeen = Files().size() > 3;
        ASSERT_TRUE(temporarySeen) << "the decode ended before its temporary file was seen";
        kill(child, signal);
        // Waits for the end, so that the folder is looked at after the tool has cleaned up.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The process must be ended by the signal itself; an ordinary exit with some code would
        // fail here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(Files(), (std::set<std::string>{"in.pgm", "in.plx", "out.pgm"}));
        EXPECT_EQ(ReadText(Path("out.pgm")), "old contents");
    }
}

// Comments and any whitespace between the header's numbers are part of the formats; the one byte
// after the last number ends the header.
TEST_F(ToolTest, ReadsHeadersWithComments) {
    const Pellix::GreyImage image = Picture(70, 100);
    // Comments after a number and on lines of their own, a tab, and a carriage return with its
    // newline. The newline after 255 is the one byte before the pixels.
    Bytes pgm = Text("P5\n# scanned\n70 # width\n\t100\r\n# levels\n255\n");
    pgm.insert(pgm.end(), image.pixels.begin(), image.pixels.end());
    WriteBytes(Path("in.pgm"), pgm);
    Ok("encode in.pgm --threshold 128 --mask-out mask.pbm -o in.plx -q");
    Bytes pbm = ReadBytes(Path("mask.pbm"));
    const std::string header = "P4\n70 100\n";
    // The lines below cut off as many bytes as this header has, so the tool's header must be
    // exactly this one.
    ASSERT_TRUE(std::equal(header.begin(), header.end(), pbm.begin()));
    Bytes commented = Text("P4 # mask\n# second comment\n70 # width\n\t100\n");
    // The raster is copied unchanged; just the header differs from mask.pbm.
    commented.insert(commented.end(), pbm.begin() + std::ptrdiff_t(header.size()), pbm.end());
    WriteBytes(Path("commented.pbm"), commented);
    Ok("decode in.plx --reference commented.pbm -o out.pgm");
    EXPECT_TRUE(Pellix::ReadPgm(ReadBytes(Path("out.pgm"))).pixels == Quantised(image.pixels, false));
}

// ---- options ----

TEST_F(ToolTest, UsageErrorsExitWithTwo) {
    // The input files named below exist and are good, so a refusal is due to the command line
    // alone.
    WritePgm("in.pgm", Picture(40, 40));
    Ok("encode in.pgm --mode 1 -o in.plx -q");
    Ok("encode in.pgm --threshold 128 --mask-out in.pbm -o in0.plx -q");
    const std::set<std::string> before = Files();
    // Missing commands, inputs and option values, numbers out of range (33 is no multiple of 32,
    // 257 is above the highest threshold of 256), and options that exclude each other or do not
    // belong to the command.
    for (const char* arguments : {"",
                                  "unpack in.plx",
                                  "decode in.plx",
                                  "decode in.plx -o",
                                  "decode in.plx -o out.pgm --fast",
                                  "decode in.plx out2.plx -o out.pgm",
                                  "decode in.plx -o out.pgm --threads 0",
                                  "decode in.plx -o out.pgm --chunk-size 0",
                                  "decode in.plx -o out.pgm --buffer-size x",
                                  "encode in.pgm -o out.plx",
                                  "encode in.pgm -o out.plx --strip-rows 33",
                                  "encode in.pgm -o out.plx --strip-rows 0",
                                  "encode in.pgm -o out.plx --threshold 257",
                                  "encode in.pgm -o out.plx --threshold 128 --reference in.pbm",
                                  "encode in.pgm -o out.plx --mode 1 --threshold 128",
                                  "encode in.pgm -o out.plx --mode 2",
                                  "encode in.pgm -o out.plx --mode 1 --mask-out m.pbm",
                                  "info",
                                  "verify in.pgm",
                                  "decode in.plx -o out.pgm --out-dir d",
                                  "decode in.plx in.plx --out-dir d",
                                  "decode in.plx --out-dir d --format jpg",
                                  "decode in.plx -o out.pgm --format png",
                                  "encode - in.pgm --mode 1 --out-dir d",
                                  "encode in.pgm --threshold 128 --out-dir d --mask-out m.pbm",
                                  "bench in.pgm -v"}) {
        SCOPED_TRACE(arguments);
        const ToolRun run = Run(arguments);
        EXPECT_EQ(run.code, 2) << run.err;
        ASSERT_EQ(run.ErrLines().size(), 1u) << run.err;
        EXPECT_EQ(run.err.rfind("pellix: ", 0), 0u) << run.err;
        // The one line also points to the help, as it does for the usage errors in the table of
        // bad input.
        EXPECT_NE(run.err.find("pellix --help"), std::string::npos) << run.err;
    }
    // No output, mask or folder may be made before the command line is found to be wrong.
    EXPECT_EQ(Files(), before);
}

TEST_F(ToolTest, HelpAndVersionGoToStandardOutput) {
    // Help is given wherever it is asked for, also after a command that lacks its other arguments.
    for (const char* arguments : {"--help", "-h", "help", "decode -h", "encode in.pgm --help"}) {
        SCOPED_TRACE(arguments);
        const ToolRun run = Ok(arguments);
        EXPECT_EQ(run.out.rfind("usage: pellix COMMAND", 0), 0u);
        EXPECT_NE(run.out.find("exit codes: 0 success, 1 bad input, 2 usage error"), std::string::npos);
        EXPECT_TRUE(run.err.empty());
    }
    const ToolRun version = Ok("--version");
    // The whole output is compared, so nothing may stand before or after the version line.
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
        // If quantising changed nothing, the check of the number below would say little about how
        // it is worked out.
        ASSERT_GT(largest, 0);
        // The space after the number keeps a shorter number from matching the start of a longer
        // one: 3 does not match 30.
        EXPECT_NE(
            Ok("encode in.pgm -o in.plx" + mode).err.find("largest change " + std::to_string(largest) + " "),
            std::string::npos);
        EXPECT_TRUE(Ok("encode in.pgm -o in.plx -q" + mode).err.empty());
        EXPECT_TRUE(Ok("encode in.pgm -o in.plx --quiet" + mode).err.empty());

        // A value of the table is its own nearest value, so this picture passes through the
        // quantiser unchanged.
        image.pixels = Quantised(image.pixels, withoutReference);
        WritePgm("exact.pgm", image);
        const ToolRun exact = Ok("encode exact.pgm -o exact.plx --exact" + mode);
        EXPECT_NE(exact.err.find("largest change 0"), std::string::npos) << exact.err;
        EXPECT_EQ(exact.ErrLines().size(), 1u) << exact.err;
        // -v adds lines to the single one that a plain encode prints.
        EXPECT_GT(Ok("encode exact.pgm -o exact.plx -v" + mode).ErrLines().size(), 1u);
    }
}

// An option that does not apply is said, once, and the command goes on; every line is the tool's.
TEST_F(ToolTest, WarnsOfIgnoredOptions) {
    WritePgm("in.pgm", Picture(40, 40));
    // A mode-1 file, which uses no reference image, so --reference has nothing to act on when it
    // is decoded.
    Ok("encode in.pgm --mode 1 -q -o in.plx");
    Ok("encode in.pgm --threshold 128 -q --mask-out in.pbm -o in0.plx");
    struct Case {
        const char* arguments;
        const char* warning;
    };
    for (const Case& c :
         {Case{"decode in.plx --reference in.pbm -o out.pgm", "--reference is ignored"},
          Case{"verify in.pgm --mode 1 --plx in.plx --strip-rows 64", "--strip-rows is ignored"}}) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = Ok(std::string(c.arguments) + " -v");
        EXPECT_NE(run.err.find(std::string("pellix: warning: ") + c.warning), std::string::npos) << run.err;
        for (const std::string& line : run.ErrLines()) EXPECT_EQ(line.rfind("pellix: ", 0), 0u) << line;
        // -q silences the warning too, and the command still succeeds.
        EXPECT_TRUE(Ok(std::string(c.arguments) + " -q").err.empty());
    }
}

// Pixels below the threshold are black in the mask; 0 makes all white and 256 all black.
TEST_F(ToolTest, ThresholdMakesTheMask) {
    // One pixel at each end of the range and one on each side of 128.
    WritePgm("in.pgm", Pellix::GreyImage{4, 1, Bytes{0, 127, 128, 255}});
    struct Case {
        int threshold;
        Bytes black;
    };
    // A pixel equal to the threshold stays white: 128 makes 0 and 127 black but not 128, and 255
    // leaves 255 white. That is why 256 is needed for an all-black mask.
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
    // 1100 rows are 2 x 512 + 76 or 4 x 256 + 76 or 1024 + 76. A strip height above the image's
    // gives one strip of 1100, and the case without an option shows the default of 512.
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
    // The `tail` sends the output to a named file instead of .stdout, so that the binary data can
    // be used by the next command.
    Ok("encode - --mode 1 -q -o -", "< in.pgm > piped.plx");
    Ok("decode - -o -", "< piped.plx > piped.pgm");
    EXPECT_TRUE(Pellix::ReadPgm(ReadBytes(Path("piped.pgm"))).pixels == Quantised(image.pixels, true));
    // The shell applies the redirections to the last command of a pipe and returns its exit code,
    // so Ok checks the decoder. The mask is written by the encoder before the pipe's end is read,
    // as the decoder needs it.
    const ToolRun pipeline = Ok("encode in.pgm --threshold 128 --mask-out mask.pbm -q -o - | '" +
                                    std::string(PELLIX_TOOL_PATH) + "' decode - --reference mask.pbm -o -",
                                "> piped0.pgm");
    EXPECT_TRUE(Pellix::ReadPgm(ReadBytes(Path("piped0.pgm"))).pixels == Quantised(image.pixels, false));
    Ok("info -", "< piped.plx > info.txt");
    // info gives "-" as the name of a file read from standard input.
    EXPECT_EQ(ReadText(Path("info.txt")).rfind("-: 70 x 100, mode 1", 0), 0u);
}

// verify encodes and decodes in memory, or decodes a given PLX, and says that they match.
TEST_F(ToolTest, VerifyPassesForBothModes) {
    WritePgm("in.pgm", Picture(100, 70));
    // A mask without a black pixel, of the same 100 x 70 pixels as the picture.
    WriteBytes(Path("mask.pbm"), Pellix::WritePbm(Pellix::BilevelImage{100, 70, Bytes(7000, 0)}));
    for (const char* options :
         {"--mode 1", "--threshold 100 --strip-rows 32", "--reference mask.pbm --threads 1"}) {
        SCOPED_TRACE(options);
        // With -q a successful verify says nothing; its exit code is the answer.
        const ToolRun run = Ok(std::string("verify in.pgm -q ") + options);
        EXPECT_TRUE(run.err.empty());
        EXPECT_NE(Ok(std::string("verify in.pgm ") + options).err.find("in.pgm: verified"),
                  std::string::npos);
    }
    // --plx needs a file made with the same picture and mask; verify then decodes that file
    // instead of encoding the picture itself.
    Ok("encode in.pgm --reference mask.pbm -q -o in.plx");
    EXPECT_NE(
        Ok("verify in.pgm --reference mask.pbm --plx in.plx").err.find("in.pgm: verified against in.plx"),
        std::string::npos);
}

} // namespace
