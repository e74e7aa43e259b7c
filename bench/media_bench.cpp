// Movie decoding and encoding against the ffmpeg command line on the same
// machine in the same run. Each benchmark reports both times and their ratio
// (ours / ffmpeg; the target is at most 1.1) as counters and prints it.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "media/reader.h"
#include "media/writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The ffmpeg command lines below spell out the size and the rate again as text, so a change here
// must be made there as well.
constexpr int kWidth = 1920, kHeight = 1080, kFps = 60;
constexpr uint64_t kBitrate = 8000000;

const fs::path& work_dir() {
    static const fs::path dir = [] {
        std::string t = (fs::temp_directory_path() / "vellamor-media-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) std::abort();
        return fs::path(t);
    }();
    return dir;
}

// Runs a program (no shell), optionally feeding `input` bytes through its
// standard input by calling `feed(fd)`. Returns the exit code.
int run(const std::vector<std::string>& argv, const std::function<void(int)>& feed = {}) {
    int fds[2] = {-1, -1};
    // Without a feeder no pipe is made and the child inherits this process's standard input.
    if (feed && pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        if (feed) {
            dup2(fds[0], 0);
            close(fds[0]);
            // The child must drop its copy of the write end, or it would never see the end of its
            // own input.
            close(fds[1]);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only if execvp fails; 127 is the shell's code for a command not found. _exit
        // skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise be flushed twice.
        _exit(127);
    }
    if (feed) {
        // With the read end still open here, a child that quit early would leave the parent
        // blocked on a full pipe.
        close(fds[0]);
        feed(fds[1]);
        // Closing the write end is what tells the child that the input is over. It has to come
        // before waitpid, or both processes would wait for each other.
        close(fds[1]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A 10 s 1080p60 H.264 movie made once per run.
const fs::path& h264_movie() {
    // 10 s at 60 frames per second make the 600 frames that the decoding benchmark checks for.
    static const fs::path path = [] {
        auto p = work_dir() / "source.mp4";
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=60:duration=10", "-c:v",
             "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-colorspace", "bt709", p.string()});
        return p;
    }();
    return path;
}

// Thirty distinct BGRA frames: a gradient with a moving box and some texture.
const std::vector<std::vector<uint8_t>>& source_frames() {
    static const auto frames = [] {
        // One frame takes 1920 × 1080 × 4 = 8,294,400 bytes, so the thirty hold about 249 MB for
        // the rest of the run.
        std::vector<std::vector<uint8_t>> out(30, std::vector<uint8_t>(std::size_t(kWidth) * kHeight * 4));
        uint32_t seed = 1;
        for (std::size_t f = 0; f < out.size(); ++f) {
            auto& px = out[f];
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    uint8_t* p = &px[(std::size_t(y) * kWidth + x) * 4];
                    // The box is 300 pixels square and moves 40 to the right per frame: in frame
                    // 29 it covers columns 1160 to 1459, still inside the picture.
                    const bool box = x >= int(f) * 40 && x < int(f) * 40 + 300 && y >= 300 && y < 600;
                    // The generator advances on every pixel and is not reset between frames, so
                    // the texture below row 900 changes from frame to frame. The top four bits
                    // give a grain of 0 to 15.
                    seed = seed * 1664525u + 1013904223u;
                    const uint8_t grain = (y > 900) ? uint8_t(seed >> 28) : 0;
                    p[0] = box ? 40 : uint8_t(x * 255 / kWidth + grain);
                    p[1] = box ? 200 : uint8_t(y * 255 / kHeight);
                    p[2] = box ? 90 : uint8_t(128 + grain);
                    p[3] = 255;
                }
        }
        return out;
    }();
    return frames;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A ratio below 1 means ours was faster: 2.2 s against 2.0 s gives 1.1, right at the target.
void report(benchmark::State& state, const char* what, double ours, double theirs) {
    state.counters["ours_s"] = ours;
    state.counters["ffmpeg_s"] = theirs;
    state.counters["ratio"] = ours / theirs;
    std::printf("%s: ours %.2f s, ffmpeg %.2f s, ratio %.3f (target <= 1.1)\n", what, ours, theirs, ours / theirs);
}

void BM_Decode1080p60ToBgra(benchmark::State& state) {
    const auto& movie = h264_movie();
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Opening the file is inside our time because ffmpeg's time includes its start-up and
        // opening as well.
        auto reader = media::VideoReader::open(movie);
        if (!reader) {
            state.SkipWithError(reader.error().joined().c_str());
            return;
        }
        uint64_t frames = 0;
        // The loop stops at the first empty result, whatever the cause; the frame count checked
        // below tells a full decode from a short one.
        while (auto f = reader->next_frame()) {
            benchmark::DoNotOptimize(f->buffer.data());
            ++frames;
        }
        const double ours = seconds_since(t0);
        t0 = Clock::now();
        // The null output discards the pictures, but ffmpeg still has to decode them and convert
        // them to BGRA.
        const int rc = run({"ffmpeg", "-v", "error", "-i", movie.string(), "-pix_fmt", "bgra", "-f", "null", "-"});
        const double theirs = seconds_since(t0);
        if (rc != 0 || frames != 600) {
            state.SkipWithError("decoding failed");
            return;
        }
        report(state, "decode 1080p60 H.264 to BGRA", ours, theirs);
    }
}
// One iteration is enough because both programs run within it. The benchmark's own time is
// therefore the sum of both; the counters hold the separate figures.
BENCHMARK(BM_Decode1080p60ToBgra)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Encode600Frames1080p60(benchmark::State& state) {
    // Prepared before either clock starts, so neither side is charged for drawing the pictures.
    const auto& frames = source_frames();
    const auto out_ours = work_dir() / "ours.mp4", out_theirs = work_dir() / "theirs.mp4";
    const std::size_t row = std::size_t(kWidth) * 4;
    for (auto _ : state) {
        auto t0 = Clock::now();
        media::writer::WriterConfig cfg;
        cfg.bitrate = kBitrate;
        cfg.width = kWidth;
        cfg.height = kHeight;
        cfg.fps = kFps;
        cfg.codec = media::writer::Codec::H264;
        auto w = media::writer::MovieWriter::create(out_ours, cfg);
        if (!w) {
            state.SkipWithError(w.error().joined().c_str());
            return;
        }
        for (int i = 0; i < 600; ++i) {
            auto b = w->buffer();
            // The thirty pictures repeat twenty times over the 600 frames; frame 45 shows picture
            // 15.
            const auto& src = frames[std::size_t(i) % frames.size()];
            // Copied row by row because the buffer's stride may be larger than the 7,680 bytes of
            // a packed row.
            for (int y = 0; y < kHeight; ++y) std::memcpy(b->data() + std::size_t(y) * b->stride(), &src[y * row], row);
            if (!w->push_frame(*b)) {
                state.SkipWithError("push failed");
                return;
            }
        }
        // Finishing consumes the writer and belongs to our time, just as ffmpeg's time runs until
        // its process has exited.
        if (!std::move(*w).finish()) {
            state.SkipWithError("finish failed");
            return;
        }
        const double ours = seconds_since(t0);

        t0 = Clock::now();
        const int rc = run(
            {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "1920x1080", "-r", "60", "-i",
             "-", "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-b:v", std::to_string(kBitrate),
             "-g", "120", "-pix_fmt", "yuv420p", "-color_primaries", "bt709", "-color_trc", "iec61966-2-1",
             "-colorspace", "bt709", "-movflags", "+faststart", out_theirs.string()},
            [&](int fd) {
                for (int i = 0; i < 600; ++i) {
                    const auto& src = frames[std::size_t(i) % frames.size()];
                    std::size_t done = 0;
                    // A pipe may take just part of a frame per write, so the rest is sent from
                    // where the last one stopped. Raw video has no frame markers: a single lost
                    // byte would shift everything after it.
                    while (done < src.size()) {
                        const ssize_t n = write(fd, src.data() + done, src.size() - done);
                        if (n <= 0) return;
                        done += std::size_t(n);
                    }
                }
            });
        const double theirs = seconds_since(t0);
        // Checked before reporting, so a failed ffmpeg run never yields a ratio.
        if (rc != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        report(state, "encode 600 BGRA frames 1080p60 H.264", ours, theirs);
    }
}
BENCHMARK(BM_Encode600Frames1080p60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
