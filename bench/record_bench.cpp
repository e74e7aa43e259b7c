// `vellamor record` of a 1920 × 1080 display at 30 frames per second with
// moving content (ffplay showing testsrc2 over the whole screen) and system
// sound (a tone playing into a private PulseAudio null sink), beside
// `ffmpeg -f x11grab -draw_mouse 0` + `-f pulse` with the same encoder
// settings (x264 ultrafast, high profile, the same bit rate, key frames every
// 2 s, no B-frames, AAC 256 kbit/s, a fragmented QuickTime movie). Both are
// measured as CPU seconds (the recorder's process plus Xvfb) per recorded
// second; the target is ours at most 1.0 × ffmpeg's, with every one of the
// frames written. Both run in one process, one after the other, so a busy
// machine weighs on both: compare the ratio, not the absolute numbers.
//
// A recorder that keeps repeating an old picture costs next to nothing to
// encode, so the comparison only holds while both movies show the motion:
// each movie's distinct pictures are counted and printed. ffmpeg's screen
// input gets a queue of 64 frames: with its default of 8 its grabbing thread
// waited on the encoder and most of its frames repeated an earlier picture
// (45 to 170 distinct pictures in 600 frames).
//
// VELLAMOR_BENCH_SECONDS sets the length (60 by default). Needs Xvfb, ffplay,
// ffmpeg, ffprobe, pulseaudio and sox.
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace bench;

double seconds_to_record() { return seconds_from_env(60); }

// Frames written and the video's length in seconds.
std::pair<long, double> probe(const fs::path& movie) {
    const auto out = output_of({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                "stream=nb_read_packets,duration", "-of", "csv=p=0", movie.string()});
    long frames = 0;
    double secs = 0;
    std::sscanf(out.c_str(), "%lf,%ld", &secs, &frames);
    return {frames, secs};
}

// Pictures that differ from the one before (ffmpeg's mpdecimate drops the
// frames that repeat it).
long distinct_pictures(const fs::path& movie) {
    const auto out = output_of({"ffprobe", "-v", "error", "-f", "lavfi", "-i", "movie=" + movie.string() + ",mpdecimate",
                                "-count_frames", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0"});
    return std::atol(out.c_str());
}

// A private X server with moving content and a private sound server playing a tone.
struct Stage {
    fs::path dir = [] {
        char tmpl[] = "/tmp/vellamor-recbench-XXXXXX";
        return fs::path(mkdtemp(tmpl));
    }();
    MovingScreen screen{150};
    std::string pulse;
    pid_t daemon = -1, tone = -1;

    Stage() {
        const fs::path socket = dir / "pulse" / "native";
        fs::create_directories(dir / "pulse" / "runtime");
        {
            std::ofstream f(dir / "pulse" / "bench.pa");
            f << "load-module module-null-sink sink_name=BenchSink rate=48000\n"
                 "set-default-sink BenchSink\n"
                 "load-module module-native-protocol-unix auth-anonymous=1 socket="
              << socket.string() << "\n";
        }
        setenv("PULSE_RUNTIME_PATH", (dir / "pulse" / "runtime").c_str(), 1);
        daemon = spawn({"pulseaudio", "-n", "-F", (dir / "pulse" / "bench.pa").string(), "--daemonize=no",
                        "--exit-idle-time=-1", "--use-pid-file=no", "--system=no", "--realtime=no"});
        for (int i = 0; i < 300 && !fs::exists(socket); ++i) std::this_thread::sleep_for(20ms);
        pulse = "unix:" + socket.string();
        setenv("PULSE_SERVER", pulse.c_str(), 1);
        const fs::path wav = dir / "tone.wav";
        output_of({"sox", "-n", "-r", "48000", "-c", "2", wav.string(), "synth", "600", "sine", "440", "vol", "0.3"});
        tone = spawn({"paplay", "--device=BenchSink", wav.string()});
        std::this_thread::sleep_for(1s);
    }
    ~Stage() {
        end(tone);
        end(daemon);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

fs::path vellamor_binary() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path() / "vellamor";
}

void BM_Record1080p30WithSystemSound(benchmark::State& state) {
    Stage stage;
    const double secs = seconds_to_record();
    const fs::path vellamor = vellamor_binary();
    if (!fs::exists(vellamor)) {
        state.SkipWithError("vellamor is not built beside the benchmark");
        return;
    }
    for (auto _ : state) {
        // Ours.
        const fs::path out = stage.dir / "out";
        setenv("HOME", stage.dir.c_str(), 1);
        const double x0 = cpu_of(stage.screen.xvfb);
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t rec = spawn({vellamor.string(), "record", "--display", "0", "--fps", "30", "--duration",
                                 std::to_string(secs), "--dir", out.string(), "--name", "bench"},
                                stage.dir / "record.log");
        const auto [rec_cpu, rec_ok] = wait_cpu(rec);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double rec_xvfb = cpu_of(stage.screen.xvfb) - x0;
        if (!rec_ok) {
            state.SkipWithError("vellamor record failed (see record.log)");
            return;
        }
        const auto [frames, video_s] = probe(out / "bench.vellamor" / "recording" / "screen.mov");
        const double ours = (rec_cpu + rec_xvfb) / video_s;

        // ffmpeg with the same encoder settings.
        const long bitrate = std::max<long>(4000000, long(1920.0 * 1080 * 30 * 0.15));
        const fs::path ff_movie = stage.dir / "ffmpeg.mov";
        const double fx0 = cpu_of(stage.screen.xvfb);
        const pid_t ff = spawn(
            {"ffmpeg", "-v", "error", "-y", "-thread_queue_size", "64", "-f", "x11grab", "-draw_mouse", "0",
             "-framerate", "30", "-video_size", "1920x1080", "-i", stage.screen.display, "-thread_queue_size", "64", "-f",
             "pulse", "-i", "BenchSink.monitor", "-t", std::to_string(secs),
             "-c:v", "libx264", "-preset", "ultrafast", "-profile:v", "high", "-pix_fmt", "yuv420p", "-b:v",
             std::to_string(bitrate), "-g", "60", "-bf", "0", "-threads", "4", "-c:a", "aac", "-b:a", "256k", "-ac",
             "2", "-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "1000000",
             ff_movie.string()},
            stage.dir / "ffmpeg.log");
        const auto [ff_cpu, ff_ok] = wait_cpu(ff);
        const double ff_xvfb = cpu_of(stage.screen.xvfb) - fx0;
        const auto [ff_frames, ff_video_s] = probe(ff_movie);
        const double theirs = ff_ok && ff_video_s > 0 ? (ff_cpu + ff_xvfb) / ff_video_s : 0;

        const long expected = std::lround(video_s * 30);
        const long distinct = distinct_pictures(out / "bench.vellamor" / "recording" / "screen.mov");
        const long ff_distinct = distinct_pictures(ff_movie);
        const double ratio = theirs > 0 ? ours / theirs : 0;
        state.counters["ours_cpu_per_s"] = ours;
        state.counters["ratio"] = ratio;
        state.counters["ffmpeg_cpu_per_s"] = theirs;
        state.counters["frames"] = double(frames);
        state.counters["dropped"] = double(expected - frames);
        state.counters["distinct"] = double(distinct);
        state.counters["ffmpeg_distinct"] = double(ff_distinct);
        std::printf("record 1920x1080 30 fps + system sound, %.0f s (wall %.1f s):\n"
                    "  vellamor record: %.2f CPU-s per recorded s (process %.1f s + Xvfb %.1f s), %ld frames of %ld, "
                    "%ld distinct pictures\n"
                    "  ffmpeg x11grab:  %.2f CPU-s per recorded s (process %.1f s + Xvfb %.1f s), %ld frames, "
                    "%ld distinct pictures\n"
                    "  ours / ffmpeg: %.2f (target: at most 1.00, %ld frames, none dropped)\n",
                    secs, wall, ours, rec_cpu, rec_xvfb, frames, expected, distinct, theirs, ff_cpu, ff_xvfb, ff_frames,
                    ff_distinct, ratio, std::lround(secs * 30));
        if (ff_distinct * 10 < distinct * 8)
            std::printf("  (ffmpeg's movie repeats many more pictures than ours, which makes its cost look smaller)\n");
    }
}

BENCHMARK(BM_Record1080p30WithSystemSound)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
