// A sound output for tests: a device that consumes sound only when the test
// pulls it. Built into the test program only, not into the application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_out.h"

namespace platform::audio_out {

// A device that consumes sound only when `pull` asks, for tests: each pull
// runs the callback of the stream built last (if playing) and returns the
// interleaved bytes it wrote.
class PulledBackend final : public Backend {
public:
    explicit PulledBackend(Config config, std::string name = "pulled");
    util::Result<Device> default_output() override;
    util::Result<std::unique_ptr<Stream>> build(const Device& device, DataCallback callback) override;
    // Runs the callback for `frames` frames; empty when no stream plays.
    std::vector<uint8_t> pull(std::size_t frames);
    // What default_output answers: a device, or the failure "no output device".
    void set_present(bool present);
    void set_config(Config config);
    void set_name(std::optional<std::string> name);
    // Marks the stream built last as lost.
    void lose_stream();
    int builds() const;
    bool playing() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform::audio_out
