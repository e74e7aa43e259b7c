// Records a sound server's monitor source with parec (48 kHz stereo float)
// while the object lives, and reads the frames back.
//
// It also keeps the sink awake at a low latency: an idle null sink renders
// two-second blocks, and a new playback stream waits for the current block to
// end before its sound moves; a 20 ms recording client makes the sink render
// in short blocks, as a desktop's sink does.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "test_support/process.h"

namespace test_support {

class MonitorRecorder {
public:
    using Frames = std::vector<std::array<float, 2>>;

    // `env` (NAME=value) is added to parec's environment, e.g. the server.
    MonitorRecorder(const std::filesystem::path& file, const std::string& monitor,
                    const std::vector<std::string>& env = {})
        : file_(file) {
        fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        child_ = Child::spawn({"parec", "-d", monitor, "--format=float32le", "--rate=48000", "--channels=2", "--raw",
                               "--latency-msec=20"},
                              env, fd_);
        // Recording has begun once bytes arrive.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && size() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~MonitorRecorder() { stop(); }
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    std::size_t size() const {
        std::error_code ec;
        const auto n = std::filesystem::file_size(file_, ec);
        return ec ? 0 : std::size_t(n);
    }
    // Ends parec (by its process id) and returns what it recorded.
    Frames stop() {
        child_.stop();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        std::ifstream f(file_, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
        Frames out(bytes.size() / sizeof(Frames::value_type));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Frames::value_type));
        return out;
    }

private:
    std::filesystem::path file_;
    int fd_ = -1;
    Child child_;
};

}  // namespace test_support
