// The conformance vectors decode byte-exactly through the loaded module, with the compressed data
// pushed in chunks of random sizes (or, every third strip, whole in a buffer made beforehand) and the
// rows pulled into buffers of random sizes.
#include <gtest/gtest.h>

#include <random>

#include "bytebuffer.h"
#include "moduletestsupport.h"
#include "plxhost/plxstriprequest.h"
#include "referenceimage.h"
#include "stripdecoder.h"

namespace {

// Decodes the strips of the available conformance cases through the loaded module and compares the
// rows with the expected grey image. A case supplies the compressed file, a mask whose runs make
// up the reference image, and the expected picture. The strips of a case share the run lists, but
// each gets its own reference image, request, and random chunk and buffer sizes. The fixture
// supplies the services that do the decoding.
class Conformance : public PellixTest::LoadedModuleTest {};

// Random sizes from one byte up to all of it; the smallest pieces grow with the strip, since every
// attempt on an incomplete band starts the band again.
std::int32_t RandomSize(std::mt19937& random, std::size_t total, std::size_t smallest) {
    // Covers a total of 0 as well, so a strip without data still gets a size of 1.
    if (total <= 1) return 1;
    std::uniform_int_distribution<std::size_t> pick(0, 3);
    // Keeps low from exceeding total, which the distribution below requires.
    std::size_t low = std::min(smallest, total);
    // The pick runs from 0 to 3: a quarter of the calls give the smallest size, a quarter the
    // whole, and half something in that range.
    switch (pick(random)) {
    case 0:
        return static_cast<std::int32_t>(low);
    case 1:
        return static_cast<std::int32_t>(total);
    default:
        return static_cast<std::int32_t>(std::uniform_int_distribution<std::size_t>(low, total)(random));
    }
}

TEST_F(Conformance, EveryCaseDecodesByteExactly) {
    int missing = 0;
    const std::vector<PellixTest::ConformanceCase> cases = PellixTest::ConformanceCases(&missing);
    ASSERT_FALSE(cases.empty()) << "no conformance vectors found";
    if (missing > 0) std::cout << "[ note ] " << missing << " listed cases are not available here\n";

    std::mt19937 random(20261222);
    std::size_t strips = 0;
    for (const PellixTest::ConformanceCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        const Pellix::PlxImage image = Pellix::ReadPlxFile(entry.plx);
        const Pellix::BilevelImage mask = Pellix::ReadPbmFile(entry.pbm);
        const Pellix::GreyImage expected = Pellix::ReadPgmFile(entry.pgm);
        ASSERT_EQ(image.WithoutReference() ? 1 : 0, entry.mode);

        std::vector<std::vector<std::int32_t>> lists;
        for (std::int32_t y = 0; y < mask.height; ++y)
            lists.push_back(Host::RunsOfPixels(mask.Row(y), mask.width));

        for (const Pellix::PlxStrip& strip : image.strips) {
            Qto::CPtr<Host::CReferenceImage> reference =
                Host::CReferenceImage::FromRunLists(mask.width, mask.height, lists);
            Host::StripRequest request = Pellix::StripRequestFor(image, strip, reference.Get());
            const std::size_t rowsBytes = std::size_t(image.width) * strip.height;
            request.chunkSize =
                RandomSize(random, strip.data.size(), std::max<std::size_t>(1, strip.data.size() / 256));
            request.bufferSize = RandomSize(random, rowsBytes, std::max<std::size_t>(1, rowsBytes / 4096));
            Qto::CPtr<Host::CByteBuffer> whole;
            if (++strips % 3 == 0) {
                whole = Host::CByteBuffer::Copy(strip.data);
                request.dataBuffer = whole.Get();
            }

            const Host::StripOutcome outcome = Host::DecodeStrip(*m_services, request);
            ASSERT_TRUE(outcome.IsComplete())
                << "strip at row " << strip.start << ": " << outcome.Problem() << " (chunks of "
                << (whole ? std::string("the whole data") : std::to_string(request.chunkSize))
                << ", buffers of " << request.bufferSize << ")";
            const auto first =
                expected.pixels.begin() + static_cast<std::ptrdiff_t>(strip.start * image.width);
            EXPECT_TRUE(std::equal(outcome.rows.begin(), outcome.rows.end(), first))
                << "strip at row " << strip.start << " differs";
            EXPECT_EQ(reference->GetReferenceCount(), 1) << "the module released the reference image";
        }
    }
}

} // namespace
