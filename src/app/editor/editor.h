// The editing session of one open project package: the project and its
// recording, the GPU preview, the audio preview, snapshot undo and redo,
// autosave, the play clock, the selection, the status line, the voice-over
// take, the mask watcher and the export and transcription jobs.
//
// Every change of the project goes through `commit`, which keeps undo
// snapshots, rebuilds the preview's scene, remixes the preview audio only
// when audio-relevant data changed and arms the autosave (0.8 s after the
// last change). A save that fails stays pending and is retried (with a
// growing pause, on the next change, on close); a close whose save still
// fails writes the project into the recovery folder and says where.
//
// Threads: the Editor and everything it owns are for the main thread. Only
// the waveform worker, mix workers, the mask scan, the preview thread and
// the job workers run elsewhere; their results come back through cells and
// futures that `tick` polls.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/clock.h"
#include "app/editor/drag.h"
#include "app/editor/jobs.h"
#include "app/editor/maskwatch.h"
#include "app/editor/player.h"
#include "app/editor/preview.h"
#include "app/editor/sharewin.h"
#include "app/editor/selection.h"
#include "app/editor/undo.h"
#include "exposure/exposure.h"
#include "project/project.h"
#include "project/recording.h"
#include "render/gpu.h"
#include "util/error.h"

namespace app::voiceover {
class VoiceRecorder;
}

namespace app::editor {

// The recording's waveform: `peaks` is the element-wise maximum of the
// system-audio and microphone waveforms (200 values per second of source
// time); `system` and `mic` are the largest value of each (none when empty).
struct TrackPeaks {
    std::vector<float> peaks;
    std::optional<float> system;
    std::optional<float> mic;
};

// Filled once by the waveform worker.
struct PeaksCell {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<TrackPeaks> value;
};

// What the session is made with besides the package and the GPU.
struct Options {
    std::shared_ptr<Clock> clock;                         // the system clock when empty
    std::shared_ptr<platform::audio_out::Backend> audio;  // SDL's devices when empty
    std::function<void()> wake;                           // wakes the event loop (preview frames)
    maskwatch::Scanner mask_scanner;                      // exposure::scan when empty
    Transcriber transcriber;                              // the transcription driver when empty
    // Puts a file on the clipboard ("Export & copy"); without it the export is not copied.
    std::function<void(const std::filesystem::path&)> copy_file;
    // Where recovered projects go; default_recovery_dir() when empty.
    std::filesystem::path recovery_dir;
};

class Editor {
public:
    // Loads the package (its error is returned unchanged), writes a missing
    // project.json (its write error is returned), starts the preview, the
    // mask watcher, the audio preview with a first mix, and the waveform
    // worker. An unreadable project.json is named on the status line; the
    // session starts from a fresh project and keeps the file as
    // project.json.bad.
    static util::Result<std::unique_ptr<Editor>> open(const std::filesystem::path& package,
                                                      const render::gpu::Gpu& gpu, Options options = {});
    // Closes (see close) when that has not happened yet.
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    // The one way to change the project. Continuous edits call it on every
    // frame of the gesture; an equal project changes nothing.
    void commit(project::model::Project next);
    // A discrete command: applies `change` to a clone and commits it as an
    // undo step of its own.
    template <typename F>
    void edit(F&& change) {
        project::model::Project next = project;
        std::forward<F>(change)(next);
        history.last_commit.reset();
        commit(std::move(next));
    }
    void undo();
    void redo();
    // Replaces the transcript (the caption words): writes
    // recording/transcript.json, then makes it an undo step of its own and
    // rebuilds the preview. A failed write changes nothing; its error reads
    // "Couldn't save captions: {}".
    util::Status set_transcript(Words words);

    // Writes project.json now. On failure the change stays pending and the
    // status line says "Couldn't save: {}" (once, until a save succeeds).
    void save();
    // Whether a change waits to be saved.
    bool unsaved() const { return last_change.has_value(); }

    // Ends the session's work: stops a voice-over take, saves a pending
    // change (once more when the first attempt fails), then, if it still
    // fails, writes the project into the recovery folder. Returns the
    // message for the user when the project could not be saved in place.
    // Later calls do nothing.
    std::optional<std::string> close();

    void seek(double ms);
    void toggle_play();
    double playhead_now() const;
    bool playing() const { return play_started.has_value(); }

    // The per-pass update; true when another redraw is needed soon.
    bool tick();

    // Output length as the editor plays it: the preview scene's time map's
    // last segment end plus its outro and end-credit lengths.
    double playback_length() const;
    // Source time under the playhead (the playback-to-source rule).
    double playhead_source() const;

    // --- timeline edit operations (edits.cpp) ---
    void split();
    void delete_selection();
    void add_zoom();
    void add_mask();
    void add_callout();
    // "+ Layout": a camera-only layout range from the playhead's source time.
    void add_layout();
    void cut_exposure(const exposure::Exposure& exposure);
    void cut_silences();
    // The timeline's double-click adds at a source time; each returns the new id.
    uint64_t add_zoom_at(double t);
    uint64_t add_mask_at(double t);
    uint64_t add_callout_at(double t);

    // --- the pointer edits of the timeline and the preview (edits.cpp) ---
    // One dragging frame of a timeline drag: pointer x and the strip's left
    // edge x0 in points, `scale` in points per second. The item gets the
    // values the drag's start and the pointer's offset from the press give,
    // so frames that repeat a pointer position change nothing.
    void apply_drag(const timeline::Drag& drag, double pointer_x, double x0, double scale);
    // Commits a clone with the mask (callout) of the same id replaced; a
    // continuous edit, so a drag's commits join one undo step.
    void commit_mask(const project::model::Mask& mask);
    void commit_callout(const project::model::Callout& callout);

    // --- voice-over (voiceover.cpp) ---
    void start_voiceover();
    void stop_voiceover();

    // --- jobs (jobs.cpp) ---
    void start_export();
    void start_social_batch();
    void start_job(export_::Job job);
    void start_transcription();
    // An export or a transcription runs.
    bool job_busy() const;

    const Clock& clock() const { return *clock_; }

    // --- the session's state; the window, timeline and inspector read and
    // write these directly on the main thread ---
    std::filesystem::path package;
    project::model::Project project;
    project::recording::Recording recording;
    std::unique_ptr<preview::Preview> preview;
    std::unique_ptr<player::AudioPreview> audio;
    History history;
    ExportState export_state;
    sharewin::ShareState share;
    std::optional<std::string> status;
    std::optional<Transcription> transcription;
    std::shared_ptr<TranscribeProgress> transcribe_progress;
    std::string preset_name;
    std::unique_ptr<voiceover::VoiceRecorder> voice;
    std::unique_ptr<maskwatch::MaskWatch> mask_watch;
    std::shared_ptr<PeaksCell> peaks;
    Selection selection;
    double playhead = 0;
    std::optional<Instant> play_started;
    double play_from = 0;
    std::optional<Instant> last_change;
    float timeline_zoom = 80.0f;
    bool looping = false;
    bool new_recording_banner = false;
    bool copy_after_export = false;
    bool audio_checked = false;
    uint8_t engine = 0;
    std::optional<InspectorAction> inspector_action;
    InspectorTab inspector_tab = InspectorTab::Background;

private:
    Editor() = default;
    // Installs a project: stamps it, rebuilds the preview, remixes when
    // audio-relevant, clamps the playhead, arms the autosave, checks the selection.
    void apply(project::model::Project next);
    void restart_clock(double at);
    void silence_check();
    bool poll_export();
    void poll_transcription();
    bool save_due(Instant now) const;
    // Writes the project into the recovery folder; the message for the user.
    std::string recover();
    double fade_end() const;
    util::Status write_words(const Words& words);
    void install_words(Words words);
    // Undo (`back`) or redo, words and project.
    void go_to(bool back);

    std::shared_ptr<Clock> clock_;
    Transcriber transcriber_;
    std::function<void(const std::filesystem::path&)> copy_file_;
    std::filesystem::path recovery_dir_;
    // Autosave after a failure.
    std::optional<Instant> failed_at_;
    int failures_ = 0;
    bool error_shown_ = false;
    std::optional<std::string> error_text_;
    std::optional<std::string> last_error_;
    std::optional<std::string> load_problem_;  // the damaged project.json's message
    bool closed_ = false;
};

// A failed save's retry pause: 1 s after the first failure, doubling up to 30 s.
double retry_pause_ms(int failures);

// The recovery folder: "recovered" in the state folder ($XDG_STATE_HOME/vellamor,
// by default ~/.local/state/vellamor).
std::filesystem::path default_recovery_dir();

}  // namespace app::editor
