// Fuzzes the fast row decoding against the plain reference path: the same bands, decoded once with
// each row's variant chosen by the unread input and once with the careful variant throughout, must
// give the same outcome, produced bytes, consumed and produced counts, statistics and predictors, in
// both modes and over two bands with the code rebuild between them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "fuzzband.h"
#include "fuzzcheck.h"
#include "fuzzcodeset.h"
#include "fuzzentry.h"
#include "fuzzinput.h"
#include "fuzzrunlists.h"
#include "huffmandecoder.h"

namespace {

struct CDifferentialCase {
    bool withoutReference = false;
    std::int32_t width = 1;
    Image::CHuffmanCodeSet set;
    Fuzz::CBandInput band;
    std::span<const std::uint8_t> data; // the bytes of both bands
};

// Mode 0 lists: the row above the band (if any), then one list per row and the row below.
void TakeLists(Fuzz::CFuzzInput& input, CDifferentialCase& c) {
    const std::int32_t lists = input.TakeInRange(1, 6);
    if (input.TakeBool()) {
        c.band.rowAboveIndex = 0;
        Fuzz::TakeRunList(input, c.width, c.band.entries);
    }
    c.band.rowListIndex = static_cast<std::int32_t>(c.band.entries.size());
    for (std::int32_t i = 0; i < lists; ++i) Fuzz::TakeRunList(input, c.width, c.band.entries);
}

std::optional<CDifferentialCase> TakeCase(Fuzz::CFuzzInput& input) {
    CDifferentialCase c;
    c.withoutReference = input.TakeBool();
    c.width = input.TakeInRange(1, 4096);
    c.band.rows = input.TakeInRange(1, 4);
    if (!c.withoutReference) TakeLists(input, c);
    if (!Fuzz::TakeCodeSet(input, c.set)) return std::nullopt;
    c.data = input.TakeRest();
    return c;
}

bool SameResults(const Fuzz::CBandResult& a, const Fuzz::CBandResult& b) {
    if (a.outcome != b.outcome) return false;
    if (a.outcome != Fuzz::EOutcome::Decoded) return true; // a failed attempt leaves nothing to use
    // Only the bytes produced reach a host: past them the fast loops' whole-word runs may leave
    // bytes of their own in the band buffer.
    const auto produced = static_cast<std::size_t>(a.produced);
    return a.consumed == b.consumed && a.produced == b.produced && a.band.size() >= produced &&
           b.band.size() >= produced &&
           std::equal(a.band.begin(), a.band.begin() + produced, b.band.begin()) &&
           std::memcmp(a.counts, b.counts, sizeof(a.counts)) == 0 &&
           std::memcmp(a.predictors, b.predictors, sizeof(a.predictors)) == 0;
}

// The offered bytes of a band: an even count from the data, the first at `offset`.
std::span<const std::uint8_t> Offered(std::span<const std::uint8_t> data, std::size_t offset) {
    if (offset >= data.size()) return {};
    const std::span<const std::uint8_t> rest = data.subspan(offset);
    return rest.first(rest.size() & ~std::size_t{1});
}

void RunDifferential(CDifferentialCase& c) {
    Image::CHuffmanDecoder fast(c.width, c.withoutReference);
    Image::CHuffmanDecoder careful(c.width, c.withoutReference);
    careful.SetVariantChoice(Image::VariantChoice::CarefulOnly);
    const bool built = fast.BuildDecodeTables(c.set);
    Fuzz::Check(careful.BuildDecodeTables(c.set) == built, "the same code set built in one decoder only");
    if (!built) return;

    std::size_t offset = 0;
    for (std::int32_t bandIndex = 0; bandIndex < 2; ++bandIndex) {
        c.band.data = Offered(c.data, offset);
        if (c.band.data.empty()) return;
        const Fuzz::CBandResult a = Fuzz::DecodeBand(fast, c.band);
        const Fuzz::CBandResult b = Fuzz::DecodeBand(careful, c.band);
        Fuzz::Check(SameResults(a, b), "fast and careful decoding differ");
        if (a.outcome != Fuzz::EOutcome::Decoded) return;
        offset += static_cast<std::size_t>(a.consumed);
        // The next band's codes from this band's statistics, as the band driver rebuilds them.
        Image::CHuffmanCodeSet nextFast, nextCareful;
        Image::RebuildCodeSet(fast, nextFast);
        Image::RebuildCodeSet(careful, nextCareful);
        Fuzz::Check(nextFast == nextCareful, "fast and careful decoding rebuild different codes");
        const bool rebuilt = fast.BuildDecodeTables(nextFast);
        Fuzz::Check(rebuilt && careful.BuildDecodeTables(nextCareful), "rebuilt codes do not build");
    }
}

void RunCase(CDifferentialCase& c, Fuzz::CFuzzInput&) {
    try {
        RunDifferential(c);
    } catch (Qto::CInternalErrorException* e) {
        // Only the rebuild can get here, from counts too large for its weights (not in a band this size).
        e->Delete();
        Fuzz::Fail("internal error outside a band attempt");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return Fuzz::RunOneInput(data, size, TakeCase, RunCase);
}
