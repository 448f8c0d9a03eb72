// The parallel decode of a PLX image through the loaded module.
#include "plxhost/plxparalleldecode.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "encoder/workers.h"
#include "plxhost/plxstriprequest.h"
#include "plxhost/rowmemory.h"
#include "plxhost/stripreference.h"
#include "quarto/errors.h"
#include "stripdecoder.h"

namespace Pellix {

namespace {

// The reference image of the rows a strip's decoder reads: the strip's own and the row below it.
// Made by each worker for its strip from the packed mask, so that the lists held stay within the
// strips being decoded; each worker hands the module a reference image of its own, since host objects
// are not shared by threads.
Qto::CPtr<CStripReference> ReferenceFor(const PlxImageView& image, const PackedBilevelImage* mask,
                                        const PlxStripView& strip) {
    if (mask == nullptr)
        return Qto::CPtr<CStripReference>(new CStripReference(static_cast<std::int32_t>(image.width),
                                                              static_cast<std::int32_t>(image.height)));
    return Qto::CPtr<CStripReference>(new CStripReference(*mask, static_cast<std::int32_t>(strip.start),
                                                          static_cast<std::int32_t>(strip.height) + 1));
}

Host::StripOutcome DecodeOneStrip(Image::IPellixLosslessServices& services, const PlxImageView& image,
                                  const PlxStripView& strip, const PackedBilevelImage* mask,
                                  const PlxDecodeOptions& options, std::uint8_t* rows) {
    Qto::CPtr<CStripReference> reference = ReferenceFor(image, mask, strip);
    Host::StripRequest request = StripRequestFor(image, strip, reference.Get());
    request.chunkSize = options.chunkSize;
    request.bufferSize = options.bufferSize;
    request.checkDataEnd = options.check;
    return Host::DecodeStrip(services, request, Host::RowTarget{rows, request.width});
}

// What went wrong with a strip, or empty; the counts in their units: bytes of data, rows decoded.
std::string ProblemOf(const Host::StripOutcome& outcome, const PlxStripView& strip, std::uint32_t width) {
    const std::string counts = std::to_string(strip.data.size()) + " bytes gave " +
                               std::to_string(outcome.produced / width) + " of " +
                               std::to_string(outcome.expected / width) + " rows";
    // Once the input is finished, data that runs out inside a band is as corrupt as damaged data: the
    // decoder reports both alike, and the call that reported it ends with an internal error.
    if (!outcome.reports.empty() && !outcome.failure.empty() && outcome.produced < outcome.expected)
        return "the compressed data is corrupt or ends early: " + counts;
    if (!outcome.failure.empty() || !outcome.reports.empty()) return outcome.Problem();
    if (outcome.dataLeftOver) return "its data goes on after its last row";
    if (outcome.produced == outcome.expected) return {};
    return "the compressed data ended early: " + counts;
}

// Decodes `strip` into `rows` (width × its height bytes); returns what went wrong, or empty.
std::string DecodeRows(std::uint8_t* rows, Image::IPellixLosslessServices& services,
                       const PlxImageView& image, const PlxStripView& strip, const PackedBilevelImage* mask,
                       const PlxDecodeOptions& options) {
    try {
        const Host::StripOutcome outcome = DecodeOneStrip(services, image, strip, mask, options, rows);
        return ProblemOf(outcome, strip, image.width);
    } catch (const std::bad_alloc&) {
        return "not enough memory";
    } catch (Qto::CException* e) {
        std::string problem = Host::Narrow(e->GetText().GetText());
        e->Delete();
        return problem;
    }
}

// A damaged strip of a file with checks, or empty.
std::string DamageOf(const PlxImageView& image, const PlxStripView& strip, const PlxDecodeOptions& options) {
    if (!image.HasChecks() || !options.check) return {};
    if (!strip.CodeTablesIntact()) return "the code-table block is damaged (its CRC-32C does not match)";
    if (!strip.DataIntact()) return "the data is damaged (its CRC-32C does not match)";
    return {};
}

// Shares out the strips in order and hands their rows to the sink in order, as soon as the strips
// before them are done: no worker runs more than `window` strips ahead of the one being written, so
// the rows held stay within about `window` strips. Keeps the problem of the first bad strip by index,
// whatever the threads: after a problem no later strip starts, and the strips before it still finish,
// so that one of them that is bad too replaces it, as it would on one thread.
class CStripPool {
public:
    // A slot for each of the `window` strips that may be out at once.
    CStripPool(std::size_t count, std::size_t window, const PlxRowSink& sink, const PlxProgress& progress)
        : m_count(count), m_window(window), m_sink(sink), m_progress(progress) {
        for (std::size_t slot = window; slot-- > 0;) m_freeSlots.push_back(slot);
    }

    bool Next(std::size_t& index) {
        std::unique_lock guard(m_lock);
        m_moved.wait(guard, [&] { return m_next >= m_count || m_next < m_written + m_window; });
        if (m_next >= m_count) return false;
        index = m_next++;
        return true;
    }

    // A slot of the rows' memory for the strip just taken: one is free, since no more strips are out
    // than there are slots.
    std::size_t TakeSlot() {
        std::lock_guard guard(m_lock);
        const std::size_t slot = m_freeSlots.back();
        m_freeSlots.pop_back();
        return slot;
    }

    // Hands the strip's rows on in order. With a writer thread, it writes them; without one, the
    // worker that finds no other writing writes every strip that is next in order, its own or
    // another's. The sink runs outside the lock, so that the workers go on while rows are written.
    void Done(std::size_t index, std::uint32_t firstRow, const std::uint8_t* rows, std::size_t bytes,
              std::size_t slot) {
        std::unique_lock guard(m_lock);
        m_ready.emplace(index, Ready{firstRow, rows, bytes, slot});
        if (m_hasWriter) {
            m_moved.notify_all();
            return;
        }
        if (!m_writing) WriteReadyLocked(guard);
    }

    // Tells the pool that a writer thread runs WriteAll; before any strip is done.
    void HaveWriter() {
        std::lock_guard guard(m_lock);
        m_hasWriter = true;
    }

    // The writer thread: writes the strips in order until all are written or a problem ends them
    // (every strip before the first bad one was started, and is done or fails in its turn).
    void WriteAll() {
        std::unique_lock guard(m_lock);
        for (;;) {
            m_moved.wait(guard, [&] { return NextIsReadyLocked() || WritingOverLocked(); });
            if (!NextIsReadyLocked()) return;
            WriteReadyLocked(guard);
        }
    }

    // Ends the writing early: a worker left with an exception, so not every strip will come.
    void Abandon() {
        std::lock_guard guard(m_lock);
        StopLocked(m_written);
    }

    void Fail(std::size_t index, std::size_t slot, const std::string& problem) {
        std::lock_guard guard(m_lock);
        m_freeSlots.push_back(slot);
        if (index < m_failed) m_problem = problem;
        StopLocked(index);
    }

    const std::string& Problem() const { return m_problem; }
    std::exception_ptr SinkFailure() const { return m_sinkFailure; }

private:
    struct Ready {
        std::uint32_t firstRow;
        const std::uint8_t* rows;
        std::size_t bytes;
        std::size_t slot;
    };

    bool NextIsReadyLocked() const {
        return !m_ready.empty() && m_ready.begin()->first == m_written && m_written < m_failed;
    }
    bool WritingOverLocked() const { return m_written >= std::min(m_failed, m_count); }

    void WriteReadyLocked(std::unique_lock<std::mutex>& guard) {
        m_writing = true;
        while (NextIsReadyLocked()) {
            const std::size_t written = m_written; // changed by the writing thread alone
            const Ready ready = m_ready.begin()->second;
            m_ready.erase(m_ready.begin());
            guard.unlock();
            std::exception_ptr failure;
            try {
                if (m_sink) m_sink(written, ready.firstRow, std::span(ready.rows, ready.bytes));
            } catch (...) {
                failure = std::current_exception();
            }
            guard.lock();
            if (failure) {
                m_sinkFailure = failure;
                StopLocked(written);
            }
            m_freeSlots.push_back(ready.slot);
            ++m_written;
            if (m_progress) m_progress(m_written, m_count);
            m_moved.notify_all();
        }
        m_writing = false;
    }

    void StopLocked(std::size_t index) {
        m_failed = std::min(m_failed, index);
        m_next = m_count;
        m_moved.notify_all();
    }

    std::size_t m_count;
    std::size_t m_window;
    const PlxRowSink& m_sink;
    const PlxProgress& m_progress;
    std::mutex m_lock;
    std::condition_variable m_moved;
    std::size_t m_next = 0;
    std::size_t m_written = 0;
    std::size_t m_failed = SIZE_MAX; // the index of the first bad strip so far
    std::map<std::size_t, Ready> m_ready;
    bool m_writing = false; // a thread is in the sink
    bool m_hasWriter = false;
    std::vector<std::size_t> m_freeSlots;
    std::string m_problem;
    std::exception_ptr m_sinkFailure;
};

} // namespace

std::string PlxStripName(std::size_t index, const PlxStripView& strip) {
    return "strip " + std::to_string(index) + " (rows " + std::to_string(strip.start) + "-" +
           std::to_string(strip.start + strip.height - 1) + ")";
}

std::int32_t PlxWorkersFor(std::int32_t threads, std::size_t strips) noexcept {
    const std::int32_t wanted =
        threads > 0 ? threads : static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<std::int32_t>(
        std::min<std::size_t>(std::size_t(wanted), std::max<std::size_t>(1, strips)));
}

std::string DecodePlxStrip(Image::IPellixLosslessServices& services, const PlxImageView& image,
                           std::size_t index, const PackedBilevelImage* mask, const PlxDecodeOptions& options,
                           std::uint8_t* rows) {
    const PlxStripView& strip = image.strips.at(index);
    std::string problem = DamageOf(image, strip, options);
    if (problem.empty()) problem = DecodeRows(rows, services, image, strip, mask, options);
    return problem.empty() ? problem : PlxStripName(index, strip) + ": " + problem;
}

namespace {

// The pool's workers over `image`; each strip's rows go to `place(index, slot)`.
template <class Place>
std::string RunStripPool(Image::IPellixLosslessServices& services, const PlxImageView& image,
                         const PackedBilevelImage* mask, const PlxDecodeOptions& options, std::size_t window,
                         const PlxRowSink& sink, const PlxProgress& progress, Place place) {
    const std::int32_t threadCount = PlxWorkersFor(options.threads, image.strips.size());
    CStripPool pool(image.strips.size(), window, sink, progress);
    auto worker = [&] {
        for (std::size_t index; pool.Next(index);) {
            const std::size_t slot = pool.TakeSlot();
            std::uint8_t* rows = place(index, slot);
            const std::string problem = DecodePlxStrip(services, image, index, mask, options, rows);
            if (problem.empty()) {
                pool.Done(index, image.strips[index].start, rows,
                          std::size_t(image.width) * image.strips[index].height, slot);
            } else {
                pool.Fail(index, slot, problem);
            }
        }
    };
    // With a sink, the rows are written on a thread of their own while the workers decode the next
    // strips (on one worker, writing doc-text's PGM file took as long as decoding it). Without that
    // thread, the workers write.
    std::thread writer;
    if (sink) {
        try {
            writer = std::thread([&pool] { pool.WriteAll(); });
            pool.HaveWriter();
        } catch (const std::system_error&) {
        }
    }
    try {
        RunOnThreads(std::size_t(threadCount), worker);
    } catch (...) {
        if (writer.joinable()) {
            pool.Abandon();
            writer.join();
        }
        throw;
    }
    if (writer.joinable()) writer.join();
    if (pool.Problem().empty() && pool.SinkFailure()) std::rethrow_exception(pool.SinkFailure());
    return pool.Problem();
}

} // namespace

std::string DecodePlxImage(Image::IPellixLosslessServices& services, const PlxImageView& image,
                           const PackedBilevelImage* mask, const PlxDecodeOptions& options,
                           const PlxRowSink& sink, const PlxProgress& progress) {
    const std::int32_t threadCount = PlxWorkersFor(options.threads, image.strips.size());
    const std::size_t window = std::min(std::size_t(threadCount) + 1, image.strips.size());
    std::uint32_t tallest = 0;
    for (const PlxStripView& strip : image.strips) tallest = std::max(tallest, strip.height);
    // Huge pages only for one worker: several would wait for each other's first touch of them.
    const CRowMemory memory(window, std::size_t(image.width) * tallest, threadCount == 1);
    return RunStripPool(services, image, mask, options, window, sink, progress,
                        [&](std::size_t, std::size_t slot) { return memory.Slot(slot); });
}

std::string DecodePlxImageInto(Image::IPellixLosslessServices& services, const PlxImageView& image,
                               const PackedBilevelImage* mask, const PlxDecodeOptions& options,
                               std::span<std::uint8_t> pixels, const PlxRowSink& sink,
                               const PlxProgress& progress) {
    if (pixels.size() != std::size_t(image.width) * image.height)
        return "the image's memory is not its width times its height";
    // Every strip has its place, so that none waits for a slot: the window is all of them.
    return RunStripPool(services, image, mask, options, image.strips.size(), sink, progress,
                        [&](std::size_t index, std::size_t) {
                            return pixels.data() + std::size_t(image.strips[index].start) * image.width;
                        });
}

} // namespace Pellix
