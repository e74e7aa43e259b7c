/*
 * Runs an editing session from opening a package to its closing save. Edits enter through commit,
 * which records an undo snapshot and calls apply; undo and redo reach the same apply through
 * go_to, so preview, sound, playhead and autosave follow a project change alike. On each pass tick
 * advances the playhead, collects results from background work and runs a save that is due.
 * last_change ties these together: apply sets it, a successful save clears it, and close treats a
 * remaining value as unsaved work.
 */
#include "app/editor/editor.h"

#include <cmath>
#include <cstdio>
#include <sys/stat.h>
#include <thread>

#include <fmt/format.h>

#include "app/editor/voiceover.h"
#include "app/shell/queue.h"
#include "export/audio.h"
#include "project/json_file.h"
#include "transcribe/transcribe.h"

namespace app::editor {

namespace fs = std::filesystem;

namespace {

// NaN values are skipped, so {NaN, 0.2, 0.1} gives 0.2. An empty or all-NaN list gives no value
// rather than 0, which lets silence_check tell an unreadable track from a silent one.
std::optional<float> largest(const std::vector<float>& values) {
    std::optional<float> out;
    for (float v : values) {
        if (std::isnan(v)) continue;
        if (!out || v > *out) out = v;
    }
    return out;
}

TrackPeaks waveform_peaks(const fs::path& recording_dir, const project::recording::RecordingMeta& meta) {
    const std::vector<float> system = export_::audio::waveform(recording_dir, meta.system_audio);
    const std::vector<float> mic = export_::audio::waveform(recording_dir, meta.mic);
    TrackPeaks out;
    out.system = largest(system);
    out.mic = largest(mic);
    // The longer track sets the length and the shorter one counts as 0 past its end: {0.1, 0.4}
    // with {0.3} gives {0.3, 0.4}.
    out.peaks.resize(std::max(system.size(), mic.size()), 0.0f);
    for (std::size_t i = 0; i < out.peaks.size(); ++i) {
        const float a = i < system.size() ? system[i] : 0.0f;
        const float b = i < mic.size() ? mic[i] : 0.0f;
        out.peaks[i] = std::max(a, b);
    }
    return out;
}

// The detached worker owns its copies of the path and metadata and shares the cell, so it may
// outlive the Editor. Failures deliver an empty TrackPeaks, because silence_check keeps waiting as
// long as the cell has no value.
void start_waveform(std::shared_ptr<PeaksCell> cell, fs::path recording_dir, project::recording::RecordingMeta meta) {
    auto deliver = [cell](TrackPeaks peaks) {
        {
            std::lock_guard lock(cell->mutex);
            cell->value = std::move(peaks);
        }
        cell->ready.notify_all();
        app::wake();  // the waveform and the silence note show at once
    };
    try {
        std::thread([deliver, dir = std::move(recording_dir), meta = std::move(meta)] {
            try {
                deliver(waveform_peaks(dir, meta));
            } catch (...) {
                deliver(TrackPeaks{});
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a worker the tracks count as unreadable.
        deliver(TrackPeaks{});
    }
}

// Decides whether apply remixes the sound. Mask and callout edits are left out, so dragging one
// does not trigger a remix; a new project field that affects the mix has to be compared here too.
bool audio_relevant(const project::model::Project& a, const project::model::Project& b) {
    return a.timeline.slices != b.timeline.slices || a.timeline.voiceovers != b.timeline.voiceovers ||
           a.timeline.zooms != b.timeline.zooms || a.style.audio != b.style.audio;
}

// lstat does not follow links, so a project.json that is a dangling link counts as present and
// open does not treat it as missing.
bool exists_path(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

util::Result<std::unique_ptr<Editor>> Editor::open(const fs::path& package, const render::gpu::Gpu& gpu,
                                                   Options options) {
    const project::Package pkg(package);
    // Separates a missing project.json from a damaged one: the first save of a missing file must
    // succeed or open fails, while a damaged file still opens with a message.
    const bool had_project = exists_path(pkg.project_path());
    project::LoadedPackage loaded = TRY(pkg.load());

    std::unique_ptr<Editor> e(new Editor());
    e->clock_ = options.clock ? options.clock : system_clock();
    e->transcriber_ = options.transcriber ? std::move(options.transcriber) : default_transcriber();
    e->copy_file_ = std::move(options.copy_file);
    e->recovery_dir_ = options.recovery_dir.empty() ? default_recovery_dir() : options.recovery_dir;
    e->package = package;
    e->project = std::move(loaded.project);
    e->recording = std::move(loaded.recording);

    if (!had_project) {
        TRY(pkg.save_project(e->project));
    } else if (loaded.project_error) {
        // The damaged file is moved aside as project.json.bad by this save.
        const std::string why = loaded.project_error->message();
        if (pkg.save_project(e->project)) {
            e->status = fmt::format(
                "Couldn't read project.json ({}); started a fresh project and kept the old file as project.json.bad",
                why);
        } else {
            e->status = fmt::format("Couldn't read project.json ({}); started a fresh project", why);
            // Nothing was edited, but this marks the fresh project as unsaved so that tick tries
            // the write again after the usual delay.
            e->last_change = e->clock_->now();
        }
        e->load_problem_ = e->status;
    }

    e->preview = preview::Preview::create(gpu, package, e->project, e->recording, options.wake);
    const auto movie = pkg.rec_file(e->recording.meta.screen.file);
    e->mask_watch = std::make_unique<maskwatch::MaskWatch>(movie ? *movie : pkg.rec(e->recording.meta.screen.file),
                                                           e->clock_, std::move(options.mask_scanner));
    e->audio = std::make_unique<player::AudioPreview>(
        options.audio ? std::move(options.audio) : platform::audio_out::sdl(), e->clock_);
    e->audio->rebuild_now(e->project, e->recording, package);
    e->peaks = std::make_shared<PeaksCell>();
    start_waveform(e->peaks, package / "recording", e->recording.meta);
    e->engine = best_engine();
    e->transcribe_progress = std::make_shared<TranscribeProgress>();
    return e;
}

Editor::~Editor() {
    if (auto message = close()) (void)message;  // close() already wrote it to standard error
}

std::optional<std::string> Editor::close() {
    if (closed_) return std::nullopt;
    // Set before any work, so the destructor does not save a second time after an explicit close.
    closed_ = true;
    // Comes before the last_change test, so a project change made while ending the take is
    // included in the save.
    if (voice) stop_voiceover();
    std::optional<std::string> message;
    if (last_change) {
        // Saves without asking save_due, since neither the 800 ms delay nor a retry pause can be
        // waited out here.
        save();
        if (last_change) save();  // once more: a passing hiccup should not cost a recovery file
        if (last_change) {
            message = recover();
            std::fprintf(stderr, "vellamor: %s\n", message->c_str());
        }
    }
    // These can be null: when the first save in open fails, the half-built Editor is destroyed
    // before they are created.
    if (mask_watch) mask_watch->cancel();
    if (audio) audio->pause();
    play_started.reset();
    return message;
}

void Editor::commit(project::model::Project next) {
    if (next == project) return;
    // The snapshot must be taken before apply overwrites project.
    history.record(project, clock_->now());
    apply(std::move(next));
}

void Editor::apply(project::model::Project next) {
    // Compared while the old project is still in place; after the move below there is nothing left
    // to compare with.
    const bool audible_change = audio_relevant(project, next);
    // Stamped only after commit has compared the projects, so the time alone never makes an
    // unchanged project look edited.
    next.updated_ms = clock_->unix_ms();
    project = std::move(next);
    preview->set_project(project);
    if (audible_change) audio->rebuild(project, recording, package);
    // The length comes from the preview's scene, so it is read after set_project. If a cut
    // shortens playback from 9000 to 7000 ms, a playhead at 8000 moves to 7000.
    const double len = playback_length();
    if (!std::isnan(len) && playhead > len) playhead = len;
    last_change = clock_->now();
    if (!exists(project.timeline, selection)) selection = Selection::none();
}

util::Status Editor::write_words(const Words& words) {
    if (auto written = project::write_json(transcribe::transcript_path(package), words); !written)
        return util::fail(fmt::format("Couldn't save captions: {}", written.error().message()));
    return {};
}

// Does not arm the autosave: the words live in their own file, which the callers have already
// written.
void Editor::install_words(Words words) {
    recording.words = std::move(words);
    preview->set_project(project, recording);
}

util::Status Editor::set_transcript(Words words) {
    if (words == recording.words) return {};
    TRY(write_words(words));
    // Needs the old words, so it runs after the write has succeeded and before install_words
    // replaces them.
    history.record_words(project, recording.words);
    install_words(std::move(words));
    return {};
}

void Editor::go_to(bool back) {
    if (back ? history.undo.empty() : history.redo.empty()) return;
    // A step that brings words back writes them first: when the file cannot
    // be written, nothing moves.
    if (const auto& words = back ? history.undo.back().words : history.redo.back().words) {
        if (auto st = write_words(*words); !st) {
            status = st.error().message();
            return;
        }
    }
    auto step = back ? history.undo_from(project, recording.words) : history.redo_from(project, recording.words);
    if (!step) return;
    if (step->words) install_words(*step->words);
    // A step that changes only words leaves the project equal, and skipping apply avoids a
    // needless save and a new time stamp.
    if (step->project != project) apply(std::move(step->project));
}

void Editor::undo() { go_to(true); }

void Editor::redo() { go_to(false); }

double Editor::playback_length() const { return preview->scene().time_map.playback_len(); }

double Editor::playhead_source() const { return preview->scene().time_map.to_source(playhead); }

// Sets the pair that playback time is computed from: position is play_from plus the time since
// play_started. Started at 2000, it reads 2500 half a second later.
void Editor::restart_clock(double at) {
    play_started = clock_->now();
    play_from = at;
    audio->play(at);
}

void Editor::toggle_play() {
    if (voice) {
        stop_voiceover();
        return;
    }
    if (play_started) {
        play_started.reset();
        audio->pause();
        return;
    }
    // Within 1 ms of the end counts as finished: with a length of 10000, play at 9999 starts over
    // from 0, while 9998 resumes.
    if (playhead >= playback_length() - 1) playhead = 0;
    restart_clock(playhead);
}

void Editor::seek(double ms) {
    if (voice) stop_voiceover();
    const double len = playback_length();
    if (ms < 0) ms = 0;
    if (ms > len) ms = len;  // NaN passes through both
    playhead = ms;
    // Without a new anchor the next tick would compute the playhead from the old play_from and
    // undo the seek.
    if (play_started) restart_clock(playhead);
}

// Gives the position between ticks without storing it; it stops at the end even when looping, as
// the wrap to 0 happens in tick.
double Editor::playhead_now() const {
    if (!play_started) return playhead;
    const double t = play_from + elapsed_ms(*play_started, clock_->now());
    const double len = playback_length();
    return t > len ? len : t;
}

void Editor::silence_check() {
    if (audio_checked) return;
    std::optional<TrackPeaks> got;
    {
        std::lock_guard lock(peaks->mutex);
        if (!peaks->value) return;
        got = peaks->value;
    }
    // Set before the status test, so a note held back by a more serious message is dropped for
    // good, not shown later.
    audio_checked = true;
    // A note about the sound never takes the place of a problem on the
    // status line (a damaged project.json, a failed save).
    if (status && (status == load_problem_ || (error_shown_ && status == error_text_))) return;
    // A peak of 0.0001 or more on either track counts as sound, and so does an added voice-over or
    // music, even over a silent recording.
    const bool audible = (got->system && *got->system >= 0.0001f) || (got->mic && *got->mic >= 0.0001f) ||
                         !project.timeline.voiceovers.empty() || project.style.audio.music.has_value();
    if (audible) return;
    const auto& meta = recording.meta;
    if (meta.mic) {
        status = got->mic ? "This recording is silent: the microphone only picked up silence (lid closed or muted "
                            "input?)."
                          : "This recording's audio couldn't be read.";
    } else if (!meta.system_audio) {
        status = "This recording has no audio: system audio and the microphone were off.";
    } else {
        status = "This recording is silent: the microphone was off and the computer played nothing that could be "
                 "captured.";
    }
}

bool Editor::tick() {
    // Read before the polling below, so the return value can ask for one more redraw when a job
    // ends during this pass.
    const bool busy_before = job_busy();
    // A take whose microphone or file failed ends at once, keeping what it wrote.
    if (voice && voice->failure()) stop_voiceover();
    const Instant now = clock_->now();

    if (play_started) {
        playhead = play_from + elapsed_ms(*play_started, now);
        const double len = playback_length();
        if (playhead >= len) {
            // A take ends at the end of playback even when looping is on, so this test comes
            // before the loop.
            if (voice) {
                playhead = len;
                stop_voiceover();
            } else if (looping) {
                playhead = 0;
                restart_clock(0);
            } else {
                playhead = len;
                play_started.reset();
                audio->pause();
            }
        }
        // Tested again because the branches above may have stopped playback.
        if (play_started) audio->sync(playhead);
    }

    audio->tick();
    if (auto message = audio->take_message()) status = std::move(message);
    silence_check();
    const bool masks_changed = mask_watch->update(project.timeline.masks);
    if (save_due(clock_->now())) save();
    // A true result ends the pass early, so the transcription is polled on a later one.
    if (poll_export()) return true;
    poll_transcription();
    return (busy_before && !job_busy()) || play_started.has_value() || voice != nullptr || masks_changed;
}

}  // namespace app::editor
