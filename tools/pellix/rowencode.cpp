// Encoding a binary PGM file strip by strip: each strip reads its own rows from the file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <sys/stat.h>

#include "encodejob.h"
#include "encoder/quantiser.h"
#include "encoder/runlists.h"
#include "formats/plx.h"

namespace PellixTool {

namespace {

// A binary PGM file whose rows are read as the strips need them, so that encoding never holds the
// whole picture.
class CPgmRows {
public:
    // The file when it is a regular binary PGM of exactly its header's size; otherwise none, and the
    // whole-file reader says what is wrong with it.
    static std::unique_ptr<CPgmRows> Open(const std::string& path) {
        if (path == "-") return nullptr;
        std::unique_ptr<CPgmRows> rows(new CPgmRows(std::fopen(path.c_str(), "rb"), path));
        if (rows->m_file == nullptr) return nullptr;
        struct stat status {};
        if (::fstat(fileno(rows->m_file), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
        std::vector<std::uint8_t> prefix(std::min<std::size_t>(65536, std::size_t(status.st_size)));
        if (std::fread(prefix.data(), 1, prefix.size(), rows->m_file) != prefix.size()) return nullptr;
        try {
            rows->m_header = Pellix::ReadPgmHeader(prefix);
        } catch (const Pellix::FormatError&) {
            return nullptr;
        }
        const Pellix::PgmHeader& header = rows->m_header;
        if (header.plain ||
            std::uint64_t(status.st_size) !=
                header.rasterOffset + std::uint64_t(header.width) * std::uint64_t(header.height))
            return nullptr;
        return rows;
    }
    ~CPgmRows() {
        if (m_file != nullptr) std::fclose(m_file);
    }
    CPgmRows(const CPgmRows&) = delete;
    CPgmRows& operator=(const CPgmRows&) = delete;

    const Pellix::PgmHeader& Header() const { return m_header; }

    // Rows `first` to `first + count - 1`, from any thread.
    std::vector<std::uint8_t> Read(std::int32_t first, std::int32_t count) {
        const std::size_t width = std::size_t(m_header.width);
        std::vector<std::uint8_t> rows(width * std::size_t(count));
        std::lock_guard guard(m_lock);
        const auto offset = static_cast<std::int64_t>(m_header.rasterOffset + width * std::size_t(first));
#if defined(_WIN32)
        const bool placed = _fseeki64(m_file, offset, SEEK_SET) == 0;
#else
        const bool placed = fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
        errno = 0;
        if (!placed || std::fread(rows.data(), 1, rows.size(), m_file) != rows.size())
            throw BadInput(m_path, std::string("cannot read the file") +
                                       (errno != 0 ? " (" + std::string(std::strerror(errno)) + ")" : ""));
        return rows;
    }

private:
    CPgmRows(std::FILE* file, std::string path) : m_file(file), m_path(std::move(path)) {}

    std::FILE* m_file;
    std::string m_path;
    Pellix::PgmHeader m_header;
    std::mutex m_lock;
};

// The levels of a PGM of maxval 63 as the bytes that stand for them; a sample above 63 is bad input.
void LevelsAsBytes(std::vector<std::uint8_t>& pixels, std::size_t offset, bool withoutReference,
                   const std::string& input) {
    const auto above = std::find_if(pixels.begin(), pixels.end(), [](std::uint8_t p) { return p > 63; });
    if (above != pixels.end())
        throw BadInput(input, "PGM: sample " + std::to_string(offset + std::size_t(above - pixels.begin())) +
                                  " is " + std::to_string(*above) + ", above maxval 63");
    pixels = Pellix::LevelsToBytes(pixels, withoutReference);
}

// The run list of one row thresholded.
std::vector<std::int32_t> ThresholdedRuns(const std::uint8_t* row, std::int32_t width,
                                          std::int64_t threshold) {
    std::vector<std::uint8_t> black(static_cast<std::size_t>(width));
    for (std::size_t x = 0; x < black.size(); ++x) black[x] = row[x] < threshold ? 1 : 0;
    return Pellix::RunListOfRow(black.data(), width);
}

// One strip's input from its rows of the file (and the row below, when the mask is made by
// threshold): its levels, its run lists, its changes, and with --threshold its rows of the mask.
struct CRowsToStrips {
    EncodeJob& job;
    CPgmRows& file;
    std::array<std::uint8_t, 256> nearest;
    std::mutex lock;
    std::map<std::int32_t, Changes> changes; // by strip start

    Pellix::StripInput operator()(std::int32_t start, std::int32_t rows) {
        const Pellix::PgmHeader& header = file.Header();
        const std::size_t width = std::size_t(header.width);
        const bool withoutReference = !job.mask;
        const bool below = job.threshold && start + rows < header.height;
        std::vector<std::uint8_t> pixels = file.Read(start, rows + (below ? 1 : 0));
        if (header.maxval == Pellix::kLevelsMaxval)
            LevelsAsBytes(pixels, width * std::size_t(start), withoutReference, job.input);
        const auto own = std::span(pixels).first(width * std::size_t(rows));
        Changes stripChanges;
        stripChanges.Take(own, width * std::size_t(start), nearest);
        Pellix::StripInput input;
        input.levels = Pellix::QuantiseToLevels(own, withoutReference);
        if (job.threshold) {
            ThresholdRows(*job.mask, start, pixels.data(), rows, *job.threshold); // rows of its own
            for (std::int32_t y = 0; y < rows + (below ? 1 : 0); ++y)
                input.runLists.push_back(
                    ThresholdedRuns(pixels.data() + std::size_t(y) * width, header.width, *job.threshold));
        } else if (job.mask) {
            input.runLists =
                Pellix::RunListsOfRows(*job.mask, start, std::min(start + rows, header.height - 1));
        }
        std::lock_guard guard(lock);
        changes[start] = stripChanges;
        return input;
    }

    // The strips' changes in order: the largest change first met, the first changed pixel.
    Changes All() const {
        Changes all;
        for (const auto& [start, part] : changes) {
            if (part.largest > all.largest) {
                all.largest = part.largest;
                all.where = part.where;
            }
            if (all.firstChanged == SIZE_MAX && part.firstChanged != SIZE_MAX) {
                all.firstChanged = part.firstChanged;
                all.firstValue = part.firstValue;
            }
        }
        return all;
    }
};

} // namespace

std::optional<Pellix::PlxImage> EncodeFromRows(EncodeJob& job, bool exact, std::int64_t container,
                                               const Messages& messages, Quantisation& quantisation) {
    std::unique_ptr<CPgmRows> file = CPgmRows::Open(job.input);
    if (!file) return std::nullopt;
    job.image.width = file->Header().width;
    job.image.height = file->Header().height;
    ReadMask(job);
    if (job.threshold) job.mask = EmptyMask(job.image.width, job.image.height);
    CheckWidth(job);
    CRowsToStrips strips{job, *file, NearestBytes(!job.mask), {}, {}};
    Pellix::PlxImage encoded = Encoded(job, messages, [&] {
        return Pellix::EncodeStrips(job.image.width, job.image.height, !job.mask, job.stripRows,
                                    std::ref(strips), ProgressOf(messages), job.threads);
    });
    quantisation = Quantised(job, strips.nearest, strips.All(), exact);
    AddChecksAsAsked(encoded, job, container);
    return encoded;
}

} // namespace PellixTool
