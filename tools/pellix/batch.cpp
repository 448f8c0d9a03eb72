// Running many files' jobs over the threads, with the batch's progress and summary.
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "encoder/workers.h"
#include "quarto/errors.h"
#include "stripdecoder.h"
#include "toolerror.h"

namespace PellixTool {

namespace {

using Clock = std::chrono::steady_clock;

// The one line that says why a job failed, as the program would say it for a single file.
std::string FailureOf(const std::function<void()>& run) {
    // An empty result means success. Failures become text here so that one bad file does not end
    // the worker's loop. bad_alloc is caught ahead of std::exception, its base, which would
    // otherwise take it.
    try {
        run();
        return {};
    } catch (const ToolError& error) {
        return error.what();
    } catch (const std::bad_alloc&) {
        return "not enough memory";
    } catch (const std::exception& error) {
        return error.what();
    } catch (Qto::CException* e) {
        // Thrown as a pointer, so the handler has to dispose of it; the text is copied out first.
        std::string text = Host::Narrow(e->GetText().GetText());
        e->Delete();
        return text;
    }
}

std::string Duration(double seconds) {
    // Rounds to the nearest second: 59.6 gives "1:00" and 125.2 gives "2:05". Minutes are not
    // split into hours, so 3700 gives "61:40".
    const auto whole = static_cast<long long>(seconds + 0.5);
    return std::to_string(whole / 60) + ":" + (whole % 60 < 10 ? "0" : "") + std::to_string(whole % 60);
}

// What the batch has done so far, for the progress line and the summary.
class CBatchState {
public:
    CBatchState(std::size_t jobs, const Messages& messages) : m_jobs(jobs), m_messages(messages) {}

    // Called by the workers as each job ends, failed or not. The lock covers the messages as well
    // as the counters, so that the lines come out whole and in the order of the counts.
    void Finished(std::uint64_t bytes, const std::string& failure) {
        std::lock_guard guard(m_lock);
        ++m_done;
        m_bytes += bytes;
        if (!failure.empty()) {
            ++m_failed;
            m_messages.Problem(failure);
        }
        const double seconds = Seconds();
        // Assumes the remaining files take as long as the finished ones on average: 3 of 12 done
        // in 30 s leaves 30 * 9 / 3 = 90 s.
        const double left = m_done > 0 ? seconds * double(m_jobs - m_done) / double(m_done) : 0;
        m_messages.Progress(std::to_string(m_done) + " of " + Counted(m_jobs, "file") + ", " +
                            Fixed3(double(m_bytes) / 1e6 / std::max(seconds, 1e-9)) + " MB/s, " +
                            Duration(left) + " left");
    }

    // Takes no lock, so it may be called only when the workers have finished.
    std::string Summary(const std::string& done) const {
        return done + " " + std::to_string(m_done - m_failed) + " of " + Counted(m_jobs, "file") + " (" +
               Fixed3(double(m_bytes) / 1e6) + " MB read) in " + Fixed3(Seconds()) + " s" +
               (m_failed > 0 ? ", " + std::to_string(m_failed) + " failed" : "");
    }

    bool AnyFailed() const { return m_failed > 0; }

private:
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - m_start).count(); }

    std::size_t m_jobs;
    const Messages& m_messages;
    std::mutex m_lock;
    std::size_t m_done = 0;
    std::size_t m_failed = 0;
    std::uint64_t m_bytes = 0;
    // The clock starts when the object is built, so it is built right before the work.
    Clock::time_point m_start = Clock::now();
};

} // namespace

int RunBatch(const std::vector<BatchJob>& jobs, std::int32_t threads, const std::string& done,
             const Messages& messages) {
    CBatchState state(jobs.size(), messages);
    // 16 threads and 3 files give 3 workers with 5 threads each; 2 threads and 100 files give 2
    // workers with 1 each. The inner max keeps the upper bound at 1 for an empty list, as clamp
    // needs it no lower than the lower bound.
    const std::size_t workers =
        std::clamp<std::size_t>(std::size_t(threads), 1, std::max<std::size_t>(1, jobs.size()));
    // Threads beyond one a file go to the files' strips.
    const auto threadsPerJob =
        static_cast<std::int32_t>(std::max<std::size_t>(1, std::size_t(threads) / workers));
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        // fetch_add gives each index to one worker only, so quick workers simply take more files.
        // Each worker stops at its first index past the end.
        for (std::size_t index; (index = next.fetch_add(1)) < jobs.size();) {
            // Stays 0 when the job throws, so a failed file adds nothing to the megabytes read.
            std::uint64_t bytes = 0;
            const std::string failure = FailureOf([&] { bytes = jobs[index].run(threadsPerJob); });
            state.Finished(bytes, failure);
        }
    };
    Pellix::RunOnThreads(workers, worker);
    messages.ProgressDone();
    messages.Say(state.Summary(done));
    return state.AnyFailed() ? kExitBadInput : kExitOk;
}

std::string OutputInFolder(const std::string& folder, const std::string& input,
                           const std::string& extension) {
    // Only the file name is kept: "a/scan.pgm" with folder "out" and extension ".plx" becomes
    // "out/scan.plx".
    std::filesystem::path name = std::filesystem::path(input).filename();
    name.replace_extension(extension);
    return (std::filesystem::path(folder) / name).string();
}

void MakeFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The folder's presence decides, not the error code, so one that already exists is accepted.
    if (!std::filesystem::is_directory(folder))
        throw BadInput(folder,
                       "cannot make the folder" + (error ? " (" + error.message() + ")" : std::string()));
}

std::string Beside(const std::string& input, const std::string& extension) {
    std::filesystem::path path(input);
    path.replace_extension(extension);
    return path.string();
}

} // namespace PellixTool
