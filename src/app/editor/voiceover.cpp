#include "app/editor/voiceover.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/editor/editor.h"
#include "media/aac_writer.h"
#include "platform/audio_in.h"
#include "platform/clock.h"
#include "project/path_names.h"

namespace app::voiceover {

namespace {

constexpr uint32_t kRate = 48000;

std::string start_error(const util::Error& e) {
    // PulseAudio (and PipeWire's PulseAudio service) refuse a record stream
    // with "Access denied" when the user has not allowed the microphone.
    for (const auto& text : e.chain())
        if (text.find("Access denied") != std::string::npos)
            return "Microphone access is off — allow Vellamor to use the microphone in your sound server's "
                   "privacy settings";
    return fmt::format("couldn't start the microphone: {}", e.joined());
}

}  // namespace

// The microphone's chunks go through a queue to the writer thread, which
// encodes them; a failure of either side ends the take's sound there.
struct VoiceRecorder::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::vector<float>> queue;
    bool ending = false;
    bool cut_short = false;  // the input or the writer failed during the take
    bool write_failed = false;
    std::optional<std::string> failure;
    uint64_t written = 0;  // frames encoded
    double pressed = 0;    // host seconds of the press: sound from before is dropped
    uint64_t kept = 0;     // frames kept so far
    // Host seconds of the first frame kept. Every chunk bounds it from above
    // (its stamp, less the frames kept before it): a chunk handed over late,
    // as the first ones of a stream can be, is stamped late.
    std::optional<double> first;
    // Host seconds of the stop, once it is asked for: the sound up to it is
    // still on its way from the sound server, and the take waits for it.
    std::optional<double> until;
    bool reached = false;  // the sound up to `until` is in
    std::condition_variable heard;
    std::unique_ptr<media::AacWriter> writer;
    std::filesystem::path path;
    std::thread thread;
    std::unique_ptr<platform::audio_in::Stream> input;

    void fail(std::string why) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::move(why);
        cut_short = true;
        queue.clear();
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return ending || !queue.empty(); });
            if (!queue.empty()) {
                std::vector<float> chunk = std::move(queue.front());
                queue.pop_front();
                if (cut_short) continue;
                lock.unlock();
                auto ok = writer->write(chunk.data(), chunk.size());
                lock.lock();
                if (!ok) {
                    failure = fmt::format("the voice-over file stopped: {}", ok.error().joined());
                    cut_short = write_failed = true;
                    queue.clear();
                } else {
                    written += chunk.size();
                }
                continue;
            }
            if (ending) break;
        }
        lock.unlock();
        auto done = writer->finish();
        const uint64_t length = writer->frames();
        writer.reset();
        lock.lock();
        // The file ends with its last encoder frame filled with silence.
        if (done && !write_failed) written = length;
        if (!done) {
            // A file that cannot be finished is unplayable: it goes.
            std::error_code ec;
            std::filesystem::remove(path, ec);
            failure = fmt::format("Couldn't finish the voice-over: {}", done.error().joined());
            written = 0;
        }
    }
};

util::Result<std::unique_ptr<VoiceRecorder>> VoiceRecorder::start(const std::filesystem::path& package,
                                                                   std::string file, double at, double pressed,
                                                                   std::shared_ptr<editor::Clock> clock) {
    std::unique_ptr<VoiceRecorder> r(new VoiceRecorder());
    r->file = std::move(file);
    r->at = at;
    r->clock_ = std::move(clock);
    r->impl_ = std::make_unique<Impl>();
    Impl& m = *r->impl_;
    m.pressed = pressed;
    // Only a plain name inside recording/, created afresh.
    if (!project::is_contained_relative(r->file) || r->file.find('/') != std::string::npos)
        return util::failf("couldn't start the microphone: bad file name {}", r->file);
    m.path = package / "recording" / r->file;
    auto writer = media::AacWriter::create(m.path, kRate, 1, 128000);
    if (!writer) return util::fail(start_error(writer.error()));
    m.writer = std::move(*writer);
    try {
        m.thread = std::thread([&m] { m.run(); });
    } catch (const std::system_error& e) {
        m.writer.reset();
        std::error_code ec;
        std::filesystem::remove(m.path, ec);
        return util::failf("couldn't start the microphone: {}", e.what());
    }
    platform::audio_in::StreamSpec spec;
    spec.target = platform::audio_in::Target::DefaultInput;
    spec.format = platform::audio_in::SampleFormat::F32;
    spec.channels = 1;
    spec.rate = kRate;
    spec.label = "voice-over";
    Impl* impl = &m;
    auto input = platform::audio_in::backend()->open(
        spec,
        [impl](const platform::audio_in::Chunk& c) {
            const auto* f = static_cast<const float*>(c.data);
            std::lock_guard lock(impl->mutex);
            if (impl->ending || impl->cut_short) return;
            // The take starts at the press: frames heard before it go.
            std::size_t skip = 0;
            if (impl->kept == 0) {
                const double before = (impl->pressed - c.time) * c.rate;
                skip = before > 0 ? std::min<std::size_t>(c.frames, std::size_t(std::ceil(before))) : 0;
                if (skip == c.frames) return;
            }
            const double first = c.time + double(skip) / c.rate - double(impl->kept) / c.rate;
            impl->first = impl->first ? std::min(*impl->first, first) : first;
            // After a stop, the take ends where the stop was on its own clock.
            std::size_t end = c.frames;
            if (impl->until) {
                const double want = (*impl->until - *impl->first) * c.rate;
                const double have = double(impl->kept + (c.frames - skip));
                if (have >= want) {
                    end = c.frames - std::min(c.frames - skip, std::size_t(have - std::max(want, 0.0)));
                    impl->reached = true;
                    impl->heard.notify_all();
                    if (end == skip) return;
                }
            }
            impl->kept += end - skip;
            std::vector<float> mono(end - skip);
            for (std::size_t i = skip; i < end; ++i) mono[i - skip] = f[i * c.channels];
            impl->queue.push_back(std::move(mono));
            impl->wake.notify_one();
        },
        [impl](const util::Error& e) {
            impl->fail(fmt::format("the microphone stopped: {}", e.joined()));
            impl->wake.notify_one();
        });
    if (!input) {
        {
            std::lock_guard lock(m.mutex);
            m.ending = true;
        }
        m.wake.notify_one();
        m.thread.join();
        std::error_code ec;
        std::filesystem::remove(m.path, ec);
        return util::fail(start_error(input.error()));
    }
    m.input = std::move(*input);
    r->started = r->clock_->now();
    return r;
}

VoiceRecorder::~VoiceRecorder() {
    if (impl_ && impl_->thread.joinable()) stop();
}

double VoiceRecorder::stop() {
    Impl& m = *impl_;
    if (!m.thread.joinable()) return recorded_ms();
    {
        // The sound up to now is still on its way (a chunk or two, later on a
        // busy machine): the take waits for it, a quarter of a second at most.
        std::unique_lock lock(m.mutex);
        m.until = platform::host_seconds();
        m.heard.wait_for(lock, std::chrono::milliseconds(250),
                         [&] { return m.reached || m.cut_short || !m.first || m.ending; });
    }
    m.input.reset();  // no chunk arrives after this
    {
        std::lock_guard lock(m.mutex);
        m.ending = true;
    }
    m.wake.notify_one();
    m.thread.join();
    // What the editor's clock measured may differ from what the microphone
    // delivered: the take is as long as the sound in the file.
    return recorded_ms();
}

double VoiceRecorder::elapsed() const { return editor::elapsed_ms(started, clock_->now()) / 1000; }

double VoiceRecorder::recorded_ms() const {
    std::lock_guard lock(impl_->mutex);
    return double(impl_->written) * 1000.0 / kRate;
}

std::optional<double> VoiceRecorder::lead_ms() const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->first) return std::nullopt;
    return (*impl_->first - impl_->pressed) * 1000;
}

std::optional<std::string> VoiceRecorder::failure() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->failure;
}

}  // namespace app::voiceover

namespace app::editor {

void Editor::start_voiceover() {
    if (voice) return;
    // The take begins now, however long the microphone takes to open.
    const Instant pressed = clock_->now();
    const double pressed_host = platform::host_seconds();
    if (play_started) {
        playhead = playhead_now();
        play_started.reset();
        audio->pause();
    }
    if (playhead >= playback_length() - 100) playhead = 0;
    const std::string file = fmt::format("voiceover-{}.m4a", clock_->unix_ms());
    const double at = playhead_source();
    auto started = voiceover::VoiceRecorder::start(package, file, at, pressed_host, clock_);
    if (!started) {
        status = started.error().joined();
        return;
    }
    voice = std::move(*started);
    voice->started = pressed;
    looping = false;
    // The play clock runs without sound while the microphone records.
    play_started = pressed;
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
    // The file's first sound was heard `lead` after the press: the take
    // starts that much further along the timeline than the press.
    const auto lead = take->lead_ms();
    vo.start = lead ? preview->scene().time_map.to_source(std::max(play_from + *lead, 0.0)) : take->at;
    vo.duration = length;
    vo.volume = 1.0;
    next.timeline.voiceovers.push_back(std::move(vo));
    history.last_commit.reset();
    commit(std::move(next));
    status = fmt::format("Added a {:.1f} s voice-over", length / 1000);
    if (auto why = take->failure()) status = fmt::format("{} ({})", *status, *why);
}

}  // namespace app::editor
