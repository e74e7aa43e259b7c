// Export and transcription jobs started from the editor, and their
// collection by the tick.
#include "app/editor/jobs.h"

#include <thread>

#include <fmt/format.h>

#include "app/editor/editor.h"
#include "app/shell/queue.h"
#include "export/settings.h"
#include "project/path_names.h"
#include "transcribe/transcribe.h"

namespace app::editor {

namespace fs = std::filesystem;

namespace {

// Runs `work` on a detached thread behind a future. A thread that cannot be
// started makes the future hold that failure as the job's error.
template <typename T, typename F>
std::future<util::Result<T>> spawn(F work, std::string_view what) {
    // The packaged task also catches an exception thrown by `work` and keeps it in the future, so
    // it surfaces at get() in the poll functions instead of ending the program on the worker
    // thread.
    std::packaged_task<util::Result<T>()> task(std::move(work));
    auto future = task.get_future();
    try {
        // The window shows the job's end at once: the loop is woken.
        std::thread([task = std::move(task)]() mutable {
            // The task must finish before the wake. By then the future is ready, so the woken loop
            // finds the result on its next poll.
            task();
            app::wake();
        }).detach();
    } catch (const std::system_error& e) {
        // The task was moved towards the thread and is lost with it, which would leave its own
        // future with a broken promise. A new promise that already holds a result is ready at
        // once, so the next poll reports an ordinary error and not a crash.
        std::promise<util::Result<T>> failed;
        failed.set_value(util::failf("couldn't start the {}: {}", what, e.what()));
        return failed.get_future();
    }
    return future;
}

template <typename T>
bool ready(const std::future<T>& f) {
    // wait_for needs a valid future, hence the order of the tests. The zero timeout keeps the tick
    // from blocking.
    return f.valid() && f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

struct Shape {
    const char* name;
    uint32_t w, h;
};
// The batch exports in this order. The name goes into the output file name, and w and h become the
// aspect ratio.
constexpr Shape kShapes[] = {{"16x9", 16, 9}, {"square", 1, 1}, {"vertical", 9, 16}};

}  // namespace

std::string res_label(uint32_t height) {
    switch (height) {
        case 0: return "Native";
        case 1440: return "1440p (2K)";
        case 2160: return "4K";
        default: return fmt::format("{}p", height);
    }
}

fs::path shape_output(const fs::path& package, std::string_view shape, const project::model::ExportSettings& s) {
    fs::path p = package;
    // A path ending in a separator has an empty last component, so "/a/demo/" is first cut to
    // "/a/demo". Otherwise the output would land inside the package rather than beside it.
    if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
    const auto name = project::file_name(p);
    std::string stem = "export";
    // The name ".." is used whole, and a name without a stem stands for itself. "export" remains
    // when there is no name at all.
    if (name) stem = project::utf8_lossy(*name == ".." ? *name : project::file_stem(p).value_or(*name));
    // The format is tested first, so the codec matters only when the output is not a GIF. Stem
    // "demo", shape "square" and Prores give "demo-square.mov".
    const char* ext = s.format == project::model::ExportFormat::Gif   ? "gif"
                      : s.codec == project::model::Codec::Prores ? "mov"
                                                                 : "mp4";
    return p.parent_path() / fmt::format("{}-{}.{}", stem, shape, ext);
}

Transcriber default_transcriber() {
    return [](const fs::path& package, uint8_t engine, TranscribeProgress& progress) {
        return transcribe::transcribe_package(package, transcribe::Engine{engine}, progress);
    };
}

uint8_t best_engine() {
    const auto best = whisper::best_downloaded();
    return best ? best->code() : whisper::Model::Base;
}

// A job counts as busy until its poll function has collected the result, even if the worker has
// already finished.
bool Editor::job_busy() const { return export_state.run.has_value() || transcription.has_value(); }

void Editor::start_export() {
    export_::Job job{project, recording, export_::default_output(package, project.export_settings), package,
                     project.export_settings};
    // Shapes still waiting from a batch are dropped, or poll_export would start them after this
    // export.
    export_state.queue.clear();
    start_job(std::move(job));
}

void Editor::start_social_batch() {
    std::vector<export_::Job> jobs;
    for (const Shape& shape : kShapes) {
        // Each shape changes the aspect of its own copy, so the project being edited keeps its
        // own.
        project::model::Project copy = project;
        copy.style.aspect.v = project::model::Aspect::Ratio{shape.w, shape.h};
        fs::path out = shape_output(package, shape.name, copy.export_settings);
        // Taken out beforehand because the braces below are evaluated left to right, and `copy`
        // has been moved from by the time the settings are reached.
        auto settings = copy.export_settings;
        jobs.push_back(export_::Job{std::move(copy), recording, std::move(out), package, settings});
    }
    // The first shape starts now and the other two wait in the queue, where poll_export takes them
    // one at a time.
    export_::Job first = std::move(jobs.front());
    jobs.erase(jobs.begin());
    export_state.queue = std::move(jobs);
    // Counts the started shape as well as the queued ones, so it has to match the number of
    // entries in kShapes.
    export_state.total = 3;
    export_state.written = 0;
    start_job(std::move(first));
    status = fmt::format("Exporting {} shapes…", export_state.total);
}

void Editor::start_job(export_::Job job) {
    // The worker and the ExportRun share ownership of both objects, so the worker can go on using
    // them after the editor has dropped its run.
    auto progress = std::make_shared<player::AtomicF64>(0);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Copied before the job is moved into the worker's closure, since the run needs the path to
    // report the outcome.
    fs::path output = job.output;
    auto handle = spawn<export_::Stats>(
        [job = std::move(job), progress, cancel]() {
            return export_::run(job, [progress](double f) { progress->store(f); }, *cancel);
        },
        "export");
    export_state.last.reset();
    export_state.run = ExportRun{progress, cancel, std::move(handle), std::move(output), clock_->now()};
}

void Editor::start_transcription() {
    // A second request does nothing until poll_transcription has collected the first.
    if (transcription) return;
    // A new object for each run keeps the figures of an earlier one from showing.
    transcribe_progress = std::make_shared<TranscribeProgress>();
    // The closure holds its own copies of the package path and engine, so changing them in the
    // editor does not affect a running job.
    transcription = spawn<std::size_t>(
        [run = transcriber_, package = package, engine = engine, progress = transcribe_progress]() {
            return run(package, engine, *progress);
        },
        "transcription");
}

// Returns true only when it has started the next queued shape. It returns false both while nothing
// has finished and after the last export has been collected.
bool Editor::poll_export() {
    auto& st = export_state;
    if (!st.run || !st.run->handle || !ready(*st.run->handle)) return false;
    // The run is moved out and its slot emptied first, because start_job below fills the same slot
    // again.
    ExportRun run = std::move(*st.run);
    st.run.reset();
    try {
        auto result = run.handle->get();
        if (result) st.last = std::pair{run.output, *result};
        else st.last = result.error().joined();
    } catch (...) {
        st.last = std::string("export crashed");
    }
    // Worked out before the queue is handled, because starting the next job clears `last`.
    const bool succeeded = st.last && std::holds_alternative<std::pair<fs::path, export_::Stats>>(*st.last);
    if (st.total > 0 && succeeded) ++st.written;
    // The queue goes on whatever the outcome, so one failed shape does not stop the rest.
    if (!st.queue.empty()) {
        export_::Job next = std::move(st.queue.front());
        st.queue.erase(st.queue.begin());
        const std::size_t n = st.total - st.queue.size();
        start_job(std::move(next));
        status = fmt::format("Exported shape {} of {}…", n, st.total);
        st.last.reset();
        return true;
    }
    // The batch is over. With one failure among three shapes the line reads "Exported 2 of 3
    // shapes". The total then returns to 0 so that a later single export is not counted as part of
    // a batch.
    if (st.total > 1) {
        // A failed or cancelled shape is not counted as exported.
        status = st.written == st.total ? fmt::format("Exported {} shapes", st.total)
                                        : fmt::format("Exported {} of {} shapes", st.written, st.total);
        st.total = 0;
    }
    // In a batch only the last shape can get here, as the earlier ones return above. `succeeded`
    // guarantees that `last` holds the path and stats.
    if (copy_after_export && succeeded && copy_file_) {
        copy_after_export = false;
        const auto& path = std::get<0>(*st.last).first;
        copy_file_(path);
        status = fmt::format("Exported and copied {} — paste it anywhere",
                             project::utf8_lossy(project::file_name(path).value_or(path.string())));
    }
    return false;
}

void Editor::poll_transcription() {
    if (!transcription || !ready(*transcription)) return;
    // Moving the future out and clearing the member lets a new transcription start whichever way
    // this one ended.
    Transcription done = std::move(*transcription);
    transcription.reset();
    try {
        auto result = done.get();
        if (!result) {
            status = fmt::format("Transcription failed: {}", result.error().joined());
            return;
        }
        const std::size_t words = *result;
        // The captions appear once the recording is reloaded; a failed reload
        // shows them after the project is reopened.
        if (auto reloaded = project::Package(package).load_recording()) {
            recording = std::move(*reloaded);
            preview->set_project(project, recording);
            // Earlier caption edits were of the transcript now replaced.
            history.forget_words();
        }
        // Zero words is a successful run and gets its own message.
        status = words > 0 ? fmt::format("Transcribed {} words", words)
                           : std::string("No speech found in the microphone track");
    } catch (...) {
        // Exceptions from reloading the recording or updating the preview end here too, not only
        // those of the worker.
        status = "Transcription crashed";
    }
}

}  // namespace app::editor
