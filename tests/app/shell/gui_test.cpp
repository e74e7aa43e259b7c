// The windowed application end to end under a private X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "app/shell/gui_runner.h"
#include "app/shell/whatsnew.h"
#include "media/audiocheck.h"
#include "platform/x11_window.h"
#include "test_support/golden.h"
#include "test_support/monitor_recorder.h"
#include "test_support/pulse.h"
#include "test_support/run_command.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const fs::path& p) { return test_support::slurp(p); }

bool wait_for_file(const fs::path& p, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(p)) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class GuiApp : public ::testing::Test {
protected:
    void SetUp() override {
        auto x = test_support::XServer::shared(test_support::gui_server_options());
        ASSERT_TRUE(x) << x.error().joined();
        server = *x;
        gui = std::make_unique<test_support::Gui>(*server);
    }
    test_support::XServer* server = nullptr;
    std::unique_ptr<test_support::Gui> gui;
};

TEST_F(GuiApp, FirstStartShowsTheWindowStampsTheVersionIdlesAndEndsCleanlyOnSigterm) {
    gui->start();
    auto win = gui->wait_window();
    ASSERT_TRUE(win);
    EXPECT_EQ(gui->size(*win), std::make_pair(2640, 1680));
    ASSERT_TRUE(wait_for_file(gui->settings_file()));
    EXPECT_NE(read(gui->settings_file()).find("\"last_version\": \"0.2.4\""), std::string::npos);

    // After the splash and the live preview's first frames (the display's
    // picture holds the window that shows it, so a few frames follow each
    // other until the picture stops changing) the loop sleeps between its
    // heartbeats. A loaded machine takes longer to get there.
    double used = -1;
    const auto settle_by = std::chrono::steady_clock::now() + 40s;
    while (std::chrono::steady_clock::now() < settle_by) {
        const double before = gui->cpu_seconds();
        std::this_thread::sleep_for(2000ms);
        used = gui->cpu_seconds() - before;
        if (used < 0.4) break;
    }
    EXPECT_LT(used, 0.4) << "the idle loop used " << used << " s of CPU in 2 s";

    fs::remove(gui->settings_file());
    auto ended = gui->end(SIGTERM);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 0) << ended->err;
    EXPECT_TRUE(fs::exists(gui->settings_file()));  // saved on the way out
    // The private bus has no panel: the status-bar menu says so, and nothing else is said.
    EXPECT_EQ(ended->err,
              "vellamor: no status area to show the menu in (no StatusNotifierWatcher, no system tray); use the "
              "window, the recording bar and the global shortcuts\n");

    // A second start finds its version: nothing is written at start-up.
    const auto stamp = fs::last_write_time(gui->settings_file());
    gui->start();
    ASSERT_TRUE(gui->wait_window());
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(fs::last_write_time(gui->settings_file()), stamp);
    ended = gui->end(SIGTERM);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 0);
}

// The built-in self-test in the real application: the live preview shows
// frames, the area picker stores its area, the window picker opens and
// cancels, a pattern recording pauses, shows the record bar and stops, the
// editor opens and exports it, and the recording comes back from the recents.
TEST_F(GuiApp, TheSelfTestPasses) {
    gui->start({}, {"VELLAMOR_GUI_SELFTEST=1"});
    ASSERT_TRUE(gui->wait_window());
    auto ended = gui->end(0, 900s);  // signal 0: only wait for the driver's end (the export is long)
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 0) << ended->err;
    for (const char* line : {"selftest: launched main_window=true", "live_preview=1280x",
                             "selftest: area saved source=Area area=(200, 150, 640, 400) overlay_closed=true",
                             "selftest: window picker cancelled overlay_closed=true", "draggable=true",
                             "live_preview_running=false", "selftest: reopened from recents=true", "selftest: PASS"})
        EXPECT_NE(ended->err.find(line), std::string::npos) << line << "\n" << ended->err;
}

TEST_F(GuiApp, ATestRunLeavesTheSettingsFileAlone) {
    fs::create_directories(gui->settings_file().parent_path());
    const std::string mine = "{\"mic\": true, \"last_version\": \"0.1.0\"}";
    std::ofstream(gui->settings_file()) << mine;
    gui->start({}, {"VELLAMOR_GUI_PLAYTEST=/missing.vellamor", "VELLAMOR_PLAYTEST_DELAY=0"});
    ASSERT_TRUE(gui->wait_window());
    const auto t0 = std::chrono::steady_clock::now();
    auto ended = gui->end(0, 60s);  // signal 0: only wait for the driver's end
    ASSERT_TRUE(ended);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(ended->status, 1);
    EXPECT_NE(ended->err.find("playtest: FAIL couldn't open /missing.vellamor: "), std::string::npos) << ended->err;
    EXPECT_GT(took, 8.0);
    EXPECT_EQ(read(gui->settings_file()), mine);
}

// The play-test listens to a project with a 440 Hz tone through a private
// sound server's null sink and passes: sound, volume, mute, unmute and a seek;
// the sink's monitor heard the tone.
// The window is drawn at 96 dpi by two rendering threads here: the checks are
// about sound, and a quarter of the pixels leaves the busy machine's cores to
// the sound server.
TEST(GuiPlayTest, PassesOnAProjectWithSound) {
    auto x = test_support::XServer::shared(test_support::XServerOptions(1600, 1000));
    ASSERT_TRUE(x) << x.error().joined();
    auto gui = std::make_unique<test_support::Gui>(**x);
    test_support::PulseServer pulse(test_support::PulseServer::kHighPriority);
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    const fs::path pkg = gui->home() / "Tone.vellamor";
    ASSERT_EQ(gui->run({"synth", pkg.string(), "--duration", "3", "--width", "320", "--height", "200", "--tone", "440"})
                  .status,
              0);
    // The driver's drift and frame counts are real-time measures: a machine
    // busy enough to starve the sound server for tens of milliseconds fails
    // them without any fault of the program, so only those failures get
    // another run. Anything else fails at once.
    const std::vector<std::string> timing_failures = {"FAIL the output only rendered", "FAIL audio drifted",
                                                      "ms off the playhead after a seek"};
    std::string err;
    int status = -1;
    test_support::MonitorRecorder::Frames heard;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        test_support::MonitorRecorder monitor(gui->home() / "monitor.raw", test_support::PulseServer::kMonitor,
                                              {"PULSE_SERVER=" + pulse.server()});
        ASSERT_GT(monitor.size(), 0u) << "parec recorded nothing";
        gui->start({}, {"VELLAMOR_GUI_PLAYTEST=" + pkg.string(), "VELLAMOR_PLAYTEST_SECONDS=2",
                        "PULSE_SERVER=" + pulse.server(), "SDL_AUDIODRIVER=pulseaudio", "LP_NUM_THREADS=2"});
        auto ended = gui->end(0, 150s);  // signal 0: only wait for the driver's end
        ASSERT_TRUE(ended) << "the play-test did not end within 150 s";
        heard = monitor.stop();
        err = ended->err;
        status = ended->status;
        const bool timing = std::any_of(timing_failures.begin(), timing_failures.end(),
                                        [&](const std::string& t) { return err.find(t) != std::string::npos; });
        if (status == 0 || !timing) break;
        std::cerr << "attempt " << attempt << " missed a real-time measure:\n" << err;
    }
    EXPECT_EQ(status, 0) << err;
    for (const char* line : {"playtest: playing ", "playtest: output frames=", "playtest: volume x0.25 ",
                             "playtest: muted rms=-180.0 dBFS", "playtest: unmuted rms=", "playtest: after seek audio=",
                             "playtest: PASS\n"})
        EXPECT_NE(err.find(line), std::string::npos) << line << " missing in:\n" << err;
    EXPECT_EQ(err.find("FAIL"), std::string::npos) << err;
    // At least the first 2 s at full volume and the quieter and unmuted spans.
    EXPECT_GE(audiocheck::analyze(heard, 440).tone_seconds, 2.0) << err;
}

// Pixels of the meters' green in a grab of the window.
int meter_green(const platform::x11win::Pixels& p) {
    int n = 0;
    for (size_t i = 0; i + 3 < p.rgba.size(); i += 4)
        n += std::abs(int(p.rgba[i]) - 0x34) <= 8 && std::abs(int(p.rgba[i + 1]) - 0xC7) <= 8 &&
             std::abs(int(p.rgba[i + 2]) - 0x59) <= 8;
    return n;
}

// The home window's system sound meter on a private sound server: while
// nothing plays, the window rests (a silent meter draws nothing new); a tone
// lifts the meter at once, and it falls back to empty after the tone.
TEST(GuiMeter, RestsWhileSilentAndRisesWithSound) {
    auto x = test_support::XServer::shared(test_support::XServerOptions(1600, 1000));
    ASSERT_TRUE(x) << x.error().joined();
    test_support::Gui gui(**x);
    test_support::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    const fs::path tone = gui.home() / "tone.wav";
    ASSERT_EQ(test_support::run_command({"sox", "-n", "-r", "48000", "-c", "2", tone.string(), "synth", "3", "sine",
                                         "440", "vol", "0.5"})
                  .first,
              0);
    fs::create_directories(gui.settings_file().parent_path());
    std::ofstream(gui.settings_file()) << "{\"last_version\": \"" << app::whatsnew::kVersion << "\"}";
    gui.start({}, {"PULSE_SERVER=" + pulse.server(), "LP_NUM_THREADS=2"});
    auto win = gui.wait_window();
    ASSERT_TRUE(win);
    (*x)->run({"xdotool", "mousemove", "0", "0"});  // no hover over the window
    test_support::ScopedDisplay on(**x);

    // Silent: the meter is empty and the loop sleeps between its heartbeats
    // (30 frames a second of an unchanged meter would take far more).
    double used = -1;
    for (const auto settle_by = std::chrono::steady_clock::now() + 40s; std::chrono::steady_clock::now() < settle_by;) {
        const double before = gui.cpu_seconds();
        std::this_thread::sleep_for(2000ms);
        used = gui.cpu_seconds() - before;
        if (used < 0.3) break;
    }
    EXPECT_LT(used, 0.3) << "the silent home window used " << used << " s of CPU in 2 s";
    auto still = platform::x11win::grab(nullptr, *win);
    ASSERT_TRUE(still) << still.error().joined();
    EXPECT_EQ(meter_green(*still), 0);

    // Sound: the meter shows it while it plays.
    const pid_t play = pulse.start_play(tone);
    int green = 0;
    for (const auto until = std::chrono::steady_clock::now() + 3s; green < 20 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        if (auto g = platform::x11win::grab(nullptr, *win)) green = meter_green(*g);
    }
    EXPECT_GE(green, 20) << "the meter never rose while the tone played";
    EXPECT_TRUE(test_support::PulseServer::wait_play(play));

    // After it, the meter falls back to empty (and stays drawn that way).
    for (const auto until = std::chrono::steady_clock::now() + 10s; green > 0 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        if (auto g = platform::x11win::grab(nullptr, *win)) green = meter_green(*g);
    }
    EXPECT_EQ(green, 0) << "the meter stayed up after the tone";
    auto ended = gui.end(SIGTERM);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 0) << ended->err;
}

// Width and height from a PNG file's header; none when it is not a PNG.
std::optional<std::pair<uint32_t, uint32_t>> png_size(const fs::path& p) {
    const std::string b = read(p);
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
    auto be32 = [&](std::size_t at) {
        return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
               uint32_t(uint8_t(b[at + 3]));
    };
    return std::pair{be32(16), be32(20)};
}

// The self-test under a window manager with a private sound server, and
// with a screenshot folder: the reports come in the driver's order and each
// screenshot is a PNG of its window (the area picker's covers the display).
TEST(GuiSelfTest, UnderAWindowManagerWithSoundTakesItsScreenshots) {
    auto x = test_support::XServer::start(test_support::XServerOptions(1600, 1000).with_window_manager());
    ASSERT_TRUE(x) << x.error().joined();
    test_support::Gui gui(**x);
    test_support::PulseServer pulse;
    ASSERT_TRUE(pulse.ok()) << pulse.error();
    const fs::path shots = gui.home() / "shots";
    fs::create_directories(shots);
    gui.start({}, {"VELLAMOR_GUI_SELFTEST=1", "VELLAMOR_SELFTEST_SHOTS=" + shots.string(),
                   "PULSE_SERVER=" + pulse.server(), "SDL_AUDIODRIVER=pulseaudio", "LP_NUM_THREADS=2"});
    auto ended = gui.end(0, 540s);  // signal 0: only wait for the driver's end (the export is long)
    ASSERT_TRUE(ended) << "the self-test did not end";
    const std::string& err = ended->err;
    EXPECT_EQ(ended->status, 0) << err;
    EXPECT_EQ(err.find("FAIL"), std::string::npos) << err;
    const std::string projects = gui.projects().string();
    std::size_t at = 0;
    for (const std::string& line :
         {std::string("selftest: launched main_window=true menubar=true start_view=true live_preview="),
          std::string("selftest: area picker open 1600x1000 px, 1 displays covered"),
          "selftest: area picker screenshot " + (shots / "area-picker.png").string() + " ok=true",
          std::string("selftest: area saved source=Area area=(200, 150, 640, 400) overlay_closed=true"),
          std::string("selftest: window picker open on 1 displays with "), std::string("selftest: window picker screenshot "),
          std::string("selftest: window picker cancelled overlay_closed=true source=Area"),
          std::string("selftest: paused=true"), std::string("selftest: recording bar=("),
          "selftest: recording bar screenshot " + (shots / "record-bar.png").string() + " ok=true",
          "selftest: editor opened " + projects + "/Selftest.vellamor", "selftest: exported " + projects,
          "selftest: back start_view=true recent=" + projects + "/Selftest.vellamor",
          std::string("selftest: reopened from recents=true"), std::string("selftest: PASS\n")}) {
        const auto found = err.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << err;
        if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_EQ(png_size(shots / "area-picker.png"), std::make_optional(std::pair<uint32_t, uint32_t>{1600, 1000}));
    const auto bar = png_size(shots / "record-bar.png");
    ASSERT_TRUE(bar);
    EXPECT_GT(bar->first, bar->second);  // a wide strip
    int window_shots = 0;
    for (const auto& e : fs::directory_iterator(shots))
        if (e.path().filename().string().starts_with("window-picker-") && png_size(e.path())) ++window_shots;
    EXPECT_EQ(window_shots, 1);
}

TEST_F(GuiApp, OpeningAPackageAMovieAndATextFile) {
    ASSERT_EQ(gui->run({"synth", (gui->home() / "Tour.vellamor").string(), "--duration", "2", "--width", "640",
                        "--height", "400"})
                  .status,
              0);
    gui->start({"gui", (gui->home() / "Tour.vellamor").string()});
    auto win = gui->wait_window("Tour");
    ASSERT_TRUE(win);
    EXPECT_TRUE(gui->wait_title(*win, "Tour"));

    // A second start hands its document over and ends at once.
    ASSERT_EQ(gui->run({"synth", (gui->home() / "Second.vellamor").string(), "--duration", "2", "--width", "640",
                        "--height", "400"})
                  .status,
              0);
    auto second = gui->run({"gui", "Second.vellamor"});  // relative to its working folder
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(gui->wait_title(*win, "Second"));
    gui->stop();

    // A movie is imported into the projects folder and opened.
    auto made = server->run({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30",
                             "-t", "1", "-pix_fmt", "yuv420p", (gui->home() / "clip.mp4").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    gui->start({"gui", (gui->home() / "clip.mp4").string()});
    win = gui->wait_window("clip");
    ASSERT_TRUE(win);
    EXPECT_TRUE(fs::exists(gui->projects() / "clip.vellamor" / "project.json"));
    gui->stop();

    // A text file stays a file: the window keeps its name (the banner says why).
    std::ofstream(gui->home() / "notes.txt") << "hello";
    gui->start({"gui", (gui->home() / "notes.txt").string()});
    win = gui->wait_window();
    ASSERT_TRUE(win);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(gui->title(*win), "Vellamor");
    auto ended = gui->end(SIGTERM);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 0);
}

}  // namespace

namespace {

// The real window on the first start (What's new open over the start view)
// looks like the headless snapshot of that state.
TEST_F(GuiApp, TheWindowShowingWhatsNewMatchesTheSnapshot) {
    fs::create_directories(gui->projects());
    auto snap = gui->run({"snapshot", "-o", (gui->home() / "snap.png").string(), "--whats-new"});
    ASSERT_EQ(snap.status, 0) << snap.err;
    auto picture = test_support::read_png(gui->home() / "snap.png");
    ASSERT_TRUE(picture);
    // The real window's canvas shows the live preview of the display (the
    // window itself, nested); the snapshot's has none. Everything but the
    // canvas is compared: the canvas is where the snapshot shows the bare
    // canvas colour (dark: 1C1C1E), and there the window takes the snapshot's pixels.
    uint32_t x0 = picture->width, y0 = picture->height, x1 = 0, y1 = 0;
    for (uint32_t y = 0; y < picture->height; ++y)
        for (uint32_t x = 0; x < picture->width; ++x) {
            const uint8_t* p = picture->at(x, y);
            if (std::abs(p[0] - 0x1C) <= 1 && std::abs(p[1] - 0x1C) <= 1 && std::abs(p[2] - 0x1E) <= 1) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        }
    ASSERT_GT(x1, x0 + picture->width / 2) << "no canvas found in the snapshot";
    ASSERT_GT(y1, y0 + picture->height / 2) << "no canvas found in the snapshot";

    gui->start();
    auto win = gui->wait_window();
    ASSERT_TRUE(win);
    server->run({"xdotool", "mousemove", "0", "0"});  // no hover over the window
    test_support::ScopedDisplay on(*server);
    // The splash plays, then the window draws its views and settles; a busy
    // machine takes longer, so the window is read until it shows the state
    // of the snapshot (or a minute has passed).
    test_support::Rgba window;
    test_support::Rgba diff;
    test_support::Comparison c;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    do {
        auto grabbed = platform::x11win::grab(nullptr, *win);
        ASSERT_TRUE(grabbed) << grabbed.error().joined();
        window = test_support::Rgba{grabbed->width, grabbed->height, grabbed->rgba};
        ASSERT_EQ(window.width, picture->width);
        ASSERT_EQ(window.height, picture->height);
        for (uint32_t y = y0; y <= y1; ++y)
            std::copy_n(picture->at(x0, y), size_t(x1 - x0 + 1) * 4,
                        window.px.data() + (size_t(y) * window.width + x0) * 4);
        c = test_support::compare(window, *picture, {}, &diff);
        ASSERT_TRUE(c.same_size) << window.width << "x" << window.height;
        if (c.fraction < 0.002) break;
        std::this_thread::sleep_for(250ms);
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_LT(c.fraction, 0.002) << c.differing << " pixels differ, worst " << c.worst;
    // And both are the golden.
    EXPECT_TRUE(test_support::matches_golden("shell/whats-new-dark", window));
}

}  // namespace

#include "app/shell/xdnd_source.h"  // last: Xlib's macros

namespace {

// Files dropped from a file manager: a package opens, a movie is imported
// first; each opens once.
TEST_F(GuiApp, DroppedPackagesAndMoviesOpen) {
    ASSERT_EQ(gui->run({"synth", (gui->home() / "Dropped.vellamor").string(), "--duration", "2", "--width", "640",
                        "--height", "400"})
                  .status,
              0);
    auto made = server->run({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30",
                             "-t", "1", "-pix_fmt", "yuv420p", (gui->home() / "take two.mov").string()});
    ASSERT_EQ(made.status, 0) << made.err;
    gui->start();
    auto win = gui->wait_window();
    ASSERT_TRUE(win);
    std::this_thread::sleep_for(2500ms);  // the splash ends (a drop also ends it)
    EXPECT_EQ(test_support::xdnd_drop(server->display(), *win, {gui->home() / "Dropped.vellamor"}), "");
    EXPECT_TRUE(gui->wait_title(*win, "Dropped"));
    EXPECT_EQ(test_support::xdnd_drop(server->display(), *win, {gui->home() / "take two.mov"}), "");
    EXPECT_TRUE(gui->wait_title(*win, "take two"));
    EXPECT_TRUE(fs::exists(gui->projects() / "take two.vellamor" / "recording" / "meta.json"));
    auto ended = gui->end(SIGTERM);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 0) << ended->err;
}

}  // namespace
