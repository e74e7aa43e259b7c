// A movie backend that records what the sink hands it, for the sink's table
// tests: which frame went to which time, which audio to which input.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/writer.h"
#include "media/writer.h"

namespace sinktest {

// Shared between a test and the backend: the test sets the answers in the first half and reads the
// records in the second. As both hold it by shared_ptr, the records outlive the sink and its
// backend.
struct Script {
    // Readiness per call: popped from the front while not empty, then `video_ready`.
    std::vector<bool> video_ready_seq;
    bool video_ready = true;
    bool audio_ready = true;
    bool fail_on_append = false;
    // Chooses the status at the end of writing, unless an append has already failed.
    bool complete = true;
    // What the sink did.
    bool quicktime = false;
    std::vector<media::writer::AudioSettings> audio_inputs;
    std::vector<media::writer::VideoSettings> video;
    // Only the tick value is kept here and in the other times; the timescale is dropped.
    std::optional<int64_t> session_start;
    std::vector<std::pair<int64_t, int>> frames;  // time in ticks, the frame's tag (its first byte)
    // Keyed by input number; the append without a number lands under 0.
    std::map<std::size_t, std::vector<platform::SampleBuffer>> audio;
    std::optional<int64_t> end_ticks;
    bool cancelled = false, finished = false;
};

class FakeBackend final : public media::writer::Backend {
public:
    explicit FakeBackend(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    bool can_apply(const media::writer::VideoSettings&) override { return true; }
    bool add_video(const media::writer::VideoSettings& v) override {
        s_->video.push_back(v);
        // The pool takes its size and format from the settings, so pool() has nothing to offer
        // until a video input was added.
        pool_ = *util::make_pool(v.width, v.height, v.source_format);
        return true;
    }
    bool add_audio(const media::writer::AudioSettings& a) override {
        s_->audio_inputs.push_back(a);
        return true;
    }
    bool start_writing() override {
        status_ = Status::Writing;
        return true;
    }
    void start_session(platform::MediaTime t) override { s_->session_start = t.value; }
    platform::PixelBufferPool pool() override { return pool_; }
    bool video_ready() override {
        // With {false, true} the first call says no, the second yes, and from the third on
        // `video_ready` answers.
        if (!s_->video_ready_seq.empty()) {
            const bool r = s_->video_ready_seq.front();
            s_->video_ready_seq.erase(s_->video_ready_seq.begin());
            return r;
        }
        return s_->video_ready;
    }
    bool audio_ready() override { return s_->audio_ready; }
    bool audio_ready(std::size_t) override { return s_->audio_ready; }
    bool append_video(const platform::PixelBuffer& b, platform::MediaTime t) override {
        // A failing append leaves no entry in `frames` and turns the status to Failed, which also
        // makes error() return its text.
        if (s_->fail_on_append) {
            status_ = Status::Failed;
            return false;
        }
        s_->frames.emplace_back(t.value, b.data()[0]);
        return true;
    }
    bool append_audio(const platform::SampleBuffer& b) override { return append_audio(0, b); }
    bool append_audio(std::size_t input, const platform::SampleBuffer& b) override {
        s_->audio[input].push_back(b);
        return true;
    }
    void mark_video_finished() override {}
    void mark_audio_finished() override {}
    void end_session(platform::MediaTime t) override { s_->end_ticks = t.value; }
    void finish_writing(std::function<void()> done) override {
        s_->finished = true;
        // An earlier failure must survive the finish, so `complete` is consulted only otherwise.
        // The status is set before `done` runs, because the callback may read it.
        if (status_ != Status::Failed) status_ = s_->complete ? Status::Completed : Status::Failed;
        // Runs before this method returns, so the tests need no waiting.
        done();
    }
    // Only noted: the status stays as it was.
    void cancel_writing() override { s_->cancelled = true; }
    Status status() override { return status_; }
    std::optional<std::string> error() override {
        if (status_ == Status::Failed) return "disk full";
        return std::nullopt;
    }

private:
    std::shared_ptr<Script> s_;
    platform::PixelBufferPool pool_;
    Status status_ = Status::Unknown;
};

inline capture::writer::Sink::BackendFactory factory(std::shared_ptr<Script> s) {
    // The script is captured by value, so each backend made by this factory writes into the same
    // one.
    return [s](const std::filesystem::path& path, bool qt) -> util::Result<std::unique_ptr<media::writer::Backend>> {
        s->quicktime = qt;
        // The real backend creates the file when it starts writing.
        std::FILE* f = std::fopen(path.c_str(), "w");
        // A file that could not be opened is ignored and the backend is still returned.
        if (f) std::fclose(f);
        return std::unique_ptr<media::writer::Backend>(new FakeBackend(s));
    };
}

}  // namespace sinktest
