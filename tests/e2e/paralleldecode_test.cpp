// The tool's parallel decode of a PLX image through the loaded module: rows handed on in strip order
// by the thread that writes them, whatever the workers, and a failure (a bad strip, a sink that
// throws) leaving the sink with exactly the strips before it.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoder/imageencoder.h"
#include "moduletestsupport.h"
#include "plxhost/plxparalleldecode.h"

namespace {

class ParallelDecode : public PellixTest::LoadedModuleTest {};

constexpr std::int32_t kWidth = 67;
constexpr std::int32_t kHeight = 32 * 7 + 5; // seven strips of 32 rows and a short last one

// A mode-1 image with checks.
struct Encoded {
    Pellix::PlxImage plx;
};

Encoded EncodeSample() {
    Pellix::GreyImage grey{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t(kWidth) * kHeight)};
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x)
            grey.pixels[std::size_t(y) * kWidth + x] = std::uint8_t((x * 7 + y * 3 + (x * y) % 11) * 4);
    Encoded encoded{Pellix::EncodeImage(grey, nullptr, 32)};
    Pellix::AddChecks(encoded.plx, nullptr);
    return encoded;
}

// What the sink saw: the strips in the order they came, and their rows.
struct Seen {
    std::mutex lock;
    std::vector<std::size_t> strips;
    std::vector<std::uint8_t> rows;
    int inside = 0; // sink calls running at once
    bool overlapped = false;
};

Pellix::PlxRowSink Recording(Seen& seen, std::size_t throwAt = SIZE_MAX) {
    return [&seen, throwAt](std::size_t index, std::uint32_t, std::span<const std::uint8_t> rows) {
        {
            std::lock_guard guard(seen.lock);
            seen.overlapped |= ++seen.inside > 1;
            seen.strips.push_back(index);
            seen.rows.insert(seen.rows.end(), rows.begin(), rows.end());
        }
        std::lock_guard guard(seen.lock);
        --seen.inside;
        if (index == throwAt) throw std::runtime_error("sink failed at strip " + std::to_string(index));
    };
}

std::vector<std::size_t> UpTo(std::size_t count) {
    std::vector<std::size_t> strips;
    for (std::size_t i = 0; i < count; ++i) strips.push_back(i);
    return strips;
}

TEST_F(ParallelDecode, RowsComeInStripOrderOnAnyThreads) {
    const Encoded encoded = EncodeSample();
    ASSERT_EQ(encoded.plx.strips.size(), 8u);
    // Each strip decoded on its own, one after the other, is what the pool must hand on.
    std::vector<std::uint8_t> expected(std::size_t(kWidth) * kHeight);
    for (std::size_t i = 0; i < 8; ++i) {
        const std::string problem =
            Pellix::DecodePlxStrip(*m_services, encoded.plx, i, nullptr, {},
                                   expected.data() + std::size_t(encoded.plx.strips[i].start) * kWidth);
        ASSERT_EQ(problem, "");
    }
    for (std::int32_t threads : {1, 2, 5, 16}) {
        SCOPED_TRACE(threads);
        Pellix::PlxDecodeOptions options;
        options.threads = threads;
        Seen seen;
        std::size_t progress = 0;
        const std::string problem =
            Pellix::DecodePlxImage(*m_services, encoded.plx, nullptr, options, Recording(seen),
                                   [&](std::size_t written, std::size_t count) {
                                       EXPECT_EQ(written, progress + 1);
                                       EXPECT_EQ(count, 8u);
                                       progress = written;
                                   });
        EXPECT_EQ(problem, "");
        EXPECT_EQ(seen.strips, UpTo(8));
        EXPECT_FALSE(seen.overlapped);
        EXPECT_EQ(progress, 8u);
        EXPECT_TRUE(seen.rows == expected);
    }
}

TEST_F(ParallelDecode, ABadStripEndsTheRowsBeforeIt) {
    Encoded encoded = EncodeSample();
    encoded.plx.strips[5].data[3] ^= 0x10; // its CRC no longer matches
    for (std::int32_t threads : {1, 3, 16}) {
        SCOPED_TRACE(threads);
        Pellix::PlxDecodeOptions options;
        options.threads = threads;
        Seen seen;
        const std::string problem =
            Pellix::DecodePlxImage(*m_services, encoded.plx, nullptr, options, Recording(seen));
        EXPECT_EQ(problem, "strip 5 (rows 160-191): the data is damaged (its CRC-32C does not match)");
        EXPECT_EQ(seen.strips, UpTo(5));
    }
}

TEST_F(ParallelDecode, ASinkFailureLeavesTheDecode) {
    const Encoded encoded = EncodeSample();
    for (std::int32_t threads : {1, 3, 16}) {
        SCOPED_TRACE(threads);
        Pellix::PlxDecodeOptions options;
        options.threads = threads;
        Seen seen;
        try {
            (void)Pellix::DecodePlxImage(*m_services, encoded.plx, nullptr, options, Recording(seen, 2));
            ADD_FAILURE() << "the sink's exception did not come back";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "sink failed at strip 2");
        }
        EXPECT_EQ(seen.strips, UpTo(3));
    }
}

} // namespace
