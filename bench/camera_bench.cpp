// Camera frame conversion against ffmpeg on the same machine in the same run:
// 300 recorded 1280 × 720 frames (Motion-JPEG, YUYV) to BGRA. Ours is the
// process CPU time of the conversion loop; ffmpeg's the CPU time of
// `ffmpeg -threads 1 ... -pix_fmt bgra -f null -` (user + system). The ratio
// (target at most 1.2) is printed and reported as a counter.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/camera_convert.h"

namespace {

namespace fs = std::filesystem;
// A YUYV frame holds 1280 × 720 × 2 = 1,843,200 bytes. The ffmpeg arguments below spell the size
// out as 1280x720, so change both together.
constexpr uint32_t kW = 1280, kH = 720, kFrames = 300;

const fs::path& work_dir() {
    // The static makes one directory on the first call and returns it afterwards. mkdtemp writes
    // the final name over the X's, so it needs the string's own mutable buffer.
    static const fs::path dir = [] {
        std::string t = (fs::temp_directory_path() / "vellamor-camera-bench-XXXXXX").string();
        if (!mkdtemp(t.data())) std::abort();
        return fs::path(t);
    }();
    return dir;
}

// Runs a program without a shell; its CPU seconds (user + system), or -1 on failure.
double run_cpu(const std::vector<std::string>& argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit leaves the stdio buffers copied by fork unflushed,
        // and the status 127 makes the parent return -1.
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    // Seconds and microseconds are summed apart: 1.7 s user and 0.5 s system give 1 + 1,200,000 /
    // 1e6 = 2.2.
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double process_cpu() {
    timespec ts{};
    // This clock adds up all threads of this process but no child, so ffmpeg's time never enters
    // it.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The recorded frames of one format, made once per run with ffmpeg's test source.
const fs::path& recording(bool jpeg) {
    // Both statics are initialised on the first call, whichever format is asked for. A failed
    // ffmpeg run is not noticed here but by the frame count in convert_all.
    static const fs::path mjpeg = [] {
        auto p = work_dir() / "frames.mjpeg";
        run_cpu({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-frames:v",
                 std::to_string(kFrames), "-pix_fmt", "yuvj422p", "-c:v", "mjpeg", "-q:v", "3", "-f", "mjpeg", p.string()});
        return p;
    }();
    static const fs::path yuyv = [] {
        auto p = work_dir() / "frames.yuv";
        run_cpu({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-frames:v",
                 std::to_string(kFrames), "-pix_fmt", "yuyv422", "-f", "rawvideo", p.string()});
        return p;
    }();
    return jpeg ? mjpeg : yuyv;
}

// Cuts the stream after each FF D9, the JPEG end-of-image marker; compressed data cannot contain
// the pair, since an FF there is followed by a stuffed 00. With the marker at bytes 98 and 99 the
// span is (0, 100) and the next starts at 100. Bytes after the last marker are left out.
std::vector<std::pair<std::size_t, std::size_t>> jpeg_spans(const std::vector<uint8_t>& s) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == 0xD9) {
            out.emplace_back(start, i + 2 - start);
            start = i + 2;
        }
    return out;
}

void report(benchmark::State& state, const char* what, double ours, double theirs) {
    state.counters["ours_cpu_s"] = ours;
    state.counters["ffmpeg_cpu_s"] = theirs;
    // Below 1 means the converter used less CPU time than ffmpeg: 0.6 s against 0.5 s gives 1.2,
    // just on the target.
    state.counters["ratio"] = ours / theirs;
    std::printf("%s: ours %.3f CPU-s, ffmpeg %.3f CPU-s, ratio %.3f (target <= 1.2)\n", what, ours, theirs, ours / theirs);
}

void convert_all(benchmark::State& state, bool jpeg) {
    const auto bytes = read_bytes(recording(jpeg));
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    // Spans are (offset, length) pairs into bytes. Raw YUYV has no markers, so it is cut at fixed
    // steps, and an incomplete last frame gets no span.
    if (jpeg) spans = jpeg_spans(bytes);
    else
        for (std::size_t at = 0; at + std::size_t(kW) * kH * 2 <= bytes.size(); at += std::size_t(kW) * kH * 2)
            spans.emplace_back(at, std::size_t(kW) * kH * 2);
    if (spans.size() != kFrames) {
        state.SkipWithError("could not make the recorded frames");
        return;
    }
    for (auto _ : state) {
        // Made before the clock is read, so setting up the converter is not part of the measured
        // time.
        platform::camera::Converter conv(jpeg ? platform::camera::kMJPG : platform::camera::kYUYV, kW, kH, 0, 0);
        const double t0 = process_cpu();
        for (const auto& [at, n] : spans) {
            // The stride is 2560 bytes, two for each YUYV pixel.
            auto out = conv.convert(bytes.data() + at, n, kW * 2);
            if (!out) state.SkipWithError("a frame did not convert");
            benchmark::DoNotOptimize(out);
        }
        const double ours = process_cpu() - t0;
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-threads", "1"};
        if (jpeg) argv.insert(argv.end(), {"-f", "mjpeg"});
        else argv.insert(argv.end(), {"-f", "rawvideo", "-pix_fmt", "yuyv422", "-s", "1280x720"});
        // The first -threads, before -i, limits the decoder; this one limits the output side.
        argv.insert(argv.end(), {"-i", recording(jpeg).string(), "-threads", "1", "-filter_threads", "1", "-pix_fmt",
                                 "bgra", "-f", "null", "-"});
        const double theirs = run_cpu(argv);
        report(state, jpeg ? "300 Motion-JPEG frames to BGRA" : "300 YUYV frames to BGRA", ours, theirs);
    }
}

void BM_CameraMjpegToBgra(benchmark::State& state) { convert_all(state, true); }
void BM_CameraYuyvToBgra(benchmark::State& state) { convert_all(state, false); }

// One iteration already converts all 300 frames and runs ffmpeg once. The reported time covers
// both, so the comparison is in the counters.
BENCHMARK(BM_CameraMjpegToBgra)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CameraYuyvToBgra)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
