/*
 * Picks a microphone, opens a capture stream on it and forwards each chunk as a sample buffer. The
 * first start does the lookup and the opening; the second wraps a recording's shared state in the
 * two callbacks and calls the first. The returned Mic owns the stream, so its lifetime is that of
 * the capture.
 */
#include "capture/mic.h"

#include <algorithm>
#include <cstdio>

#include "capture/devices.h"

namespace capture::camera {

namespace ain = platform::audio_in;

util::Result<Mic> Mic::start(const std::optional<std::string>& id, AudioPush push, AudioFailure on_failure) {
    auto backend = ain::backend();
    auto mics = TRY(microphones(*backend));
    std::optional<std::string> chosen;
    if (id) {
        if (std::any_of(mics.begin(), mics.end(), [&](const Device& d) { return d.id == *id; })) chosen = id;
    } else {
        chosen = TRY(default_microphone_of(*backend));
    }
    if (!chosen) return util::fail("microphone not found");

    ain::StreamSpec spec;
    spec.target = ain::Target::Device;
    spec.device = *chosen;
    spec.format = ain::SampleFormat::F32;
    spec.channels = 1;
    spec.rate = 48000;
    spec.label = "rec.mic";
    auto format = ain::float_format(spec.rate, spec.channels);
    auto on_data = [push = std::move(push), format](const ain::Chunk& c) {
        // A chunk that cannot be turned into a buffer is dropped, and an empty push is tolerated.
        if (auto b = ain::to_sample_buffer(c, format); b && push) push(std::move(*b));
    };
    auto stream = backend->open(spec, std::move(on_data), std::move(on_failure));
    if (!stream) return util::failf("microphone: {}", stream.error().joined());
    return Mic(std::move(*stream));
}

util::Result<Mic> Mic::start(const std::optional<std::string>& id, std::shared_ptr<record::Shared> shared) {
    if (!shared) return util::fail("microphone: no recording to record into");
    // The callback's copy of shared keeps the recording state alive until the stream lets go of
    // it.
    auto push = [shared](platform::SampleBuffer&& b) { shared->push_audio(1, b); };
    auto failure = [](const util::Error& e) { std::fprintf(stderr, "vellamor: microphone: %s\n", e.joined().c_str()); };
    return start(id, push, failure);
}

}  // namespace capture::camera
