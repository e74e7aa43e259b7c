#include "app/editor/voiceover.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/editor/editor.h"

namespace app::voiceover {

struct VoiceRecorder::Impl {};

util::Result<std::unique_ptr<VoiceRecorder>> VoiceRecorder::start(const std::filesystem::path&, std::string, double,
                                                                   std::shared_ptr<editor::Clock>) {
    return util::fail("the microphone input is not part of this build yet");
}

VoiceRecorder::~VoiceRecorder() = default;

double VoiceRecorder::stop() { return editor::elapsed_ms(started, clock_->now()); }

double VoiceRecorder::elapsed() const { return editor::elapsed_ms(started, clock_->now()) / 1000; }

std::optional<std::string> VoiceRecorder::failure() const { return std::nullopt; }

}  // namespace app::voiceover

namespace app::editor {

void Editor::start_voiceover() {
    if (voice) return;
    if (play_started) {
        play_started.reset();
        audio->pause();
    }
    if (playhead >= playback_length() - 100) playhead = 0;
    const std::string file = fmt::format("voiceover-{}.m4a", clock_->unix_ms());
    const double at = playhead_source();
    auto started = voiceover::VoiceRecorder::start(package, file, at, clock_);
    if (!started) {
        status = started.error().joined();
        return;
    }
    voice = std::move(*started);
    looping = false;
    // The play clock runs without sound while the microphone records.
    play_started = clock_->now();
    play_from = playhead;
    status = "Recording voice-over… press Stop when you're done";
}

void Editor::stop_voiceover() {
    if (!voice) return;
    std::unique_ptr<voiceover::VoiceRecorder> take = std::move(voice);
    const double length = take->stop();
    play_started.reset();
    audio->pause();
    if (auto why = take->failure(); why && length <= 0) {
        status = *why;
        return;
    }
    if (length < 300) {
        std::error_code ec;
        std::filesystem::remove(package / "recording" / take->file, ec);
        status = "Voice-over too short; discarded";
        return;
    }
    project::model::Project next = project;
    project::model::VoiceOver vo;
    vo.id = next.timeline.take_id();
    vo.file = take->file;
    vo.start = take->at;
    vo.duration = length;
    vo.volume = 1.0;
    next.timeline.voiceovers.push_back(std::move(vo));
    history.last_commit.reset();
    commit(std::move(next));
    status = fmt::format("Added a {:.1f} s voice-over", length / 1000);
    if (auto why = take->failure()) status = fmt::format("{} ({})", *status, *why);
}

}  // namespace app::editor
