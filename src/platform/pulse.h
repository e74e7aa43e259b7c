// A connection to the PulseAudio sound server (PipeWire serves the same
// protocol) and the questions the program asks it: which sources exist, which
// are the defaults. Each Connection owns a threaded main loop (its own thread)
// and a context; nothing is shared between connections, so captures and
// queries on different threads never wait for each other.
//
// The server is the one libpulse finds by itself (PULSE_SERVER, the user's
// runtime folder); a connection never starts a server. Every call blocks its
// caller for at most its time limit. Tests point PULSE_SERVER at a private
// daemon (tests/test_support/pulse.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_in.h"
#include "util/error.h"

struct pa_threaded_mainloop;
struct pa_context;

namespace platform::pulse {

using namespace std::chrono_literals;

// One source (an input) as the server describes it.
struct Source {
    uint32_t index = 0;
    std::string name;         // unique: what streams connect to
    std::string description;  // the human-readable name
    bool monitor = false;     // the monitor of a sink (plays back an output), not a microphone
    audio_in::SampleFormat format = audio_in::SampleFormat::I16;
    uint32_t channels = 0;
    uint32_t rate = 0;
    std::string form_factor;  // the "device.form_factor" property ("internal", "webcam" ...), may be empty
};

// The server's defaults; empty when it has none.
struct ServerInfo {
    std::string default_source;
    std::string default_sink;
};

// A PulseAudio sample format as ours; the 24-bit formats (packed or in 32
// bits) are I24, A-law and mu-law count as U8.
audio_in::SampleFormat from_pa_format(int pa_format);

class Connection {
public:
    // Connects as `client` (the name the server shows). Fails with
    // "cannot reach the sound server: {reason}" or, when it does not answer
    // within `timeout`, "the sound server did not answer in time".
    static util::Result<Connection> connect(std::string_view client, std::chrono::milliseconds timeout = 3s);

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    // Every source, monitors included, in the server's order.
    util::Result<std::vector<Source>> sources(std::chrono::milliseconds timeout = 3s) const;
    util::Result<ServerInfo> server_info(std::chrono::milliseconds timeout = 3s) const;
    // The default source's name; none when the server has no default source.
    util::Result<std::optional<std::string>> default_source(std::chrono::milliseconds timeout = 3s) const;
    // The name of the default sink's monitor source (the system sound); none
    // when the server has no default sink.
    util::Result<std::optional<std::string>> default_sink_monitor(std::chrono::milliseconds timeout = 3s) const;

    // For platform code that makes its own PulseAudio calls on this
    // connection: the main loop and the context. Calls into the context need
    // the main loop's lock (a Lock), except from the loop's own callbacks.
    pa_threaded_mainloop* mainloop() const;
    pa_context* context() const;

    // Holds the main loop's lock for its lifetime.
    class Lock {
    public:
        explicit Lock(const Connection& c);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // With a Lock held: waits (releasing the lock while it sleeps) until
    // `done` answers true. Fails with "the sound server went away: {reason}"
    // when the context fails, and "the sound server did not answer in time"
    // after `timeout`. Callbacks that change what `done` looks at must call
    // signal().
    util::Status wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) const;
    // Wakes a wait(); safe from the loop's callbacks.
    void signal() const;
    // The text of the context's last error ("Connection refused" ...).
    std::string last_error() const;

    struct Impl;

private:
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::pulse
