// `vellamor record` of a private X display with a private sound server:
// speech as system sound, a tone on the microphone, xdotool's pointer and
// keys; then a recording killed while it runs.
#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <cstring>

#include "capture/tcc.h"
#include "media/media_tools.h"
#include "platform/clock.h"
#include "project/json_file.h"
#include "project/recording.h"
#include "recorder/journal.h"
#include "run_binary.h"
#include "test_support/pulse.h"
#include "test_support/xserver.h"

#include <X11/Xlib.h>  // last: Xlib's macros
#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;
using project::recording::KeyEvent;
using project::recording::MouseEvent;
using project::recording::MouseKind;

// A whole directory's one package.
fs::path package_in(const fs::path& dir) {
    // The recorder creates the folder itself, so a missing one is an ordinary early state and
    // gives an empty path.
    std::error_code ec;
    if (fs::exists(dir, ec))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".vellamor") return e.path();
    return {};
}

// Waits (30 s at most) for the journal's first frame of the package in `dir`.
std::pair<fs::path, std::optional<double>> wait_for_first_frame(const fs::path& dir) {
    const double until = platform::host_seconds() + 30;
    while (platform::host_seconds() < until) {
        const fs::path pkg = package_in(dir);
        // Both the package and a journal with a first frame are needed. Until then the loop looks
        // again every 20 ms.
        if (!pkg.empty())
            if (auto s = recorder::read_journal(project::Package(pkg).rec(recorder::kJournalName)); s && s->t0)
                return {pkg, s->t0};
        platform::sleep_until(platform::host_seconds() + 0.02);
    }
    // On a timeout the path is empty and the time unset; the callers assert on the time before
    // they use either.
    return {};
}

// A missing stream gives an empty map, so a lookup yields an empty text that fails the comparison
// instead of reading past the end.
std::map<std::string, std::string> stream(const fs::path& movie, std::size_t i) {
    auto s = mediatest::probe_streams(movie);
    return i < s.size() ? s[i] : std::map<std::string, std::string>{};
}

// A white window over the whole screen that the X server paints itself (its
// background) the moment it is mapped: the screen turns white at the map,
// without a client that draws late on a busy machine. A click sent on the
// same connection right after the map happens at the same moment (a separate
// xdotool would start tens of milliseconds later on a busy machine).
class WhiteOut {
public:
    // If the display cannot be opened, both members keep their null values and ok() reports it;
    // the other methods need a window that was created.
    explicit WhiteOut(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
        if (!d_) return;
        const int s = DefaultScreen(d_);
        XSetWindowAttributes a{};
        a.background_pixel = WhitePixel(d_, s);
        // Keeps a window manager from moving, framing or delaying the window.
        a.override_redirect = True;
        // The server takes only the attributes named in the mask at the end, so another field set
        // in a needs its own flag there.
        w_ = XCreateWindow(d_, RootWindow(d_, s), 0, 0, unsigned(DisplayWidth(d_, s)), unsigned(DisplayHeight(d_, s)),
                           0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
        // Xlib buffers requests. Waiting here means that the window exists on the server before
        // the test goes on.
        XSync(d_, False);
    }
    // Closing the connection also destroys the window created on it, so w_ needs no call of its
    // own.
    ~WhiteOut() {
        if (d_) XCloseDisplay(d_);
    }
    // The object owns the connection; a copy would close it a second time.
    WhiteOut(const WhiteOut&) = delete;
    WhiteOut& operator=(const WhiteOut&) = delete;
    bool ok() const { return d_ && w_; }
    // Maps it and clicks the first button where the pointer is; returns once
    // the server has done both.
    void show_and_click() {
        // The server handles one connection's requests in order, so the screen is white before the
        // button goes down. Raising puts the window above whatever else is open.
        XMapRaised(d_, w_);
        // XTest events pass through the server as if a device had sent them, which is why the
        // press needs no target window.
        XTestFakeButtonEvent(d_, 1, True, CurrentTime);
        XTestFakeButtonEvent(d_, 1, False, CurrentTime);
        XSync(d_, False);
    }
    // The window is only unmapped, so it could be shown again.
    void hide() {
        XUnmapWindow(d_, w_);
        XSync(d_, False);
    }

private:
    Display* d_ = nullptr;
    Window w_ = 0;
};

class RecordX11 : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests below rely on this size, in the summary, the video's dimensions and the
        // pointer positions.
        auto x = test_support::XServer::start(test_support::XServerOptions(1280, 800));
        ASSERT_TRUE(x) << x.error().joined();
        x_ = std::move(*x);
        ASSERT_TRUE(pulse_.ok()) << pulse_.error();
        // Key logging needs the user's opt-in, kept under HOME.
        ASSERT_TRUE(capture::tcc::set_input_monitoring(true));
    }
    test_support::Started start(const std::vector<std::string>& args) {
        return test_support::start_vellamor(args, home_.path(), home_.path(), io_.path(), x_->env());
    }
    // The assertion returns from this helper only: a failed xdotool call marks the test as failed,
    // but the caller runs on.
    void xdo(const std::vector<std::string>& args) {
        std::vector<std::string> a{"xdotool"};
        a.insert(a.end(), args.begin(), args.end());
        ASSERT_EQ(x_->run(a).status, 0);
    }

    test_support::TempHome home_;  // before the servers: their children inherit it
    test_support::TempDir io_;
    // Filled in SetUp, after all members including pulse_ are constructed. Destruction runs in
    // reverse order: the sound server, then the X server, then the folders they may still use.
    std::unique_ptr<test_support::XServer> x_;
    test_support::PulseServer pulse_{test_support::PulseServer::kSeparateMic};
};

TEST_F(RecordX11, SoundPointerKeysAndAWhiteScreenLandWhereTheyHappened) {
    const fs::path speech = home_.path() / "speech.wav", tone = home_.path() / "tone.wav";
    ASSERT_TRUE(test_support::make_speech(speech, "the quick brown fox jumps over the lazy dog"));
    // Three seconds of tone at half volume, longer than the two that audio-check requires of the
    // microphone further down.
    ASSERT_EQ(mediatest::run({"sox", "-n", "-r", "48000", "-c", "1", tone.string(), "synth", "3", "sine", "440",
                              "vol", "0.5"}).first, 0);
    // A white window, hidden until the moment of the click.
    WhiteOut white(x_->display());
    ASSERT_TRUE(white.ok());

    const fs::path out = home_.path() / "out";
    // Eight seconds leave room for all the actions, which begin half a second after the first
    // frame.
    auto rec = start({"record", "--display", "0", "--mic", "--fps", "30", "--duration", "8", "--dir", out.string()});
    ASSERT_GT(rec.pid, 0);
    auto [pkg, t0] = wait_for_first_frame(out);
    ASSERT_TRUE(t0) << test_support::slurp(rec.err_path);

    // t0 is on the same clock as host_seconds(), so it can serve directly as the origin for the
    // waits.
    platform::sleep_until(*t0 + 0.5);
    // Speech goes to the sink recorded as system sound and the tone to the one that feeds the
    // microphone, so each track can be told by its content.
    const pid_t talk = pulse_.start_play(speech, test_support::PulseServer::kSink);
    const pid_t beep = pulse_.start_play(tone, test_support::PulseServer::kMicSink);
    // Each action happens between the times taken before and after its xdotool run.
    const double move_from = platform::host_seconds();
    xdo({"mousemove", "100", "100"});
    const double move_to = platform::host_seconds();
    // Counted from the first move, not from the end of the last action, so slow xdotool runs do
    // not add up.
    platform::sleep_until(move_from + 1.0);
    const double move2_from = platform::host_seconds();
    xdo({"mousemove", "640", "400"});
    const double move2_to = platform::host_seconds();
    platform::sleep_until(move_from + 2.0);
    const double click_from = platform::host_seconds();
    white.show_and_click();
    const double click_to = platform::host_seconds();
    // Half a second keeps the white screen up for about 15 frames at 30 fps, enough to be found in
    // the video.
    platform::sleep_until(click_to + 0.5);
    white.hide();
    xdo({"type", "--delay", "120", "hello"});
    xdo({"key", "Return"});
    EXPECT_TRUE(test_support::PulseServer::wait_play(talk));
    EXPECT_TRUE(test_support::PulseServer::wait_play(beep));
    // Nothing stops this recording; it ends by its own --duration.
    auto r = test_support::wait_vellamor(rec);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(pkg.string() + " (8.0 s, 1280x800, "), std::string::npos) << r.out;

    const project::Package p(pkg);
    const fs::path movie = p.rec("screen.mov");
    auto meta = project::read_json<project::recording::RecordingMeta>(p.rec("meta.json"));
    ASSERT_TRUE(meta);
    ASSERT_TRUE(meta->system_audio && meta->mic);
    // Audio tracks are counted from 0 without the video: track 0 is the movie's stream 1 and track
    // 1 its stream 2.
    EXPECT_EQ(meta->system_audio->track, 0u);
    EXPECT_EQ(meta->mic->track, 1u);

    // Video: 1280 × 800 at 30 fps, hardly a slot missing; then system sound, then microphone.
    auto v = stream(movie, 0);
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["width"], "1280");
    EXPECT_EQ(v["height"], "800");
    const double video_s = std::stod(v["duration"]);
    auto [prc, packets] = mediatest::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                          "-show_entries", "stream=nb_read_packets,r_frame_rate", "-of",
                                          "csv=p=0", movie.string()});
    ASSERT_EQ(prc, 0);
    // ffprobe prints the frame rate first and the packet count after the comma, for example
    // "30/1,240".
    EXPECT_TRUE(packets.starts_with("30/1,")) << packets;
    const double frames = std::stod(packets.substr(packets.find(',') + 1));
    // A video of 8 s has 240 slots, and 99 % of that is 237.6, so at least 238 packets must be
    // there.
    EXPECT_GE(frames, 0.99 * video_s * 30) << frames << " of " << video_s * 30;
    auto sys = stream(movie, 1), mic = stream(movie, 2);
    EXPECT_EQ(sys["channels"], "2");
    EXPECT_EQ(mic["channels"], "1");
    EXPECT_NEAR(std::stod(sys["duration"]), video_s, 0.1);
    EXPECT_NEAR(std::stod(mic["duration"]), video_s, 0.1);
    const double over_ms = video_s * 1000 - meta->duration_ms;
    EXPECT_GE(over_ms, -1);  // ffprobe prints microseconds
    EXPECT_LE(over_ms, 350);

    // Speech in the system track, the tone in the microphone's only.
    auto check = test_support::run_vellamor({"audio-check", pkg.string(), "--freq", "440", "--require", "mic",
                                             "--min-seconds", "2"},
                                            home_.path(), home_.path());
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    double sys_rms = 0, sys_tone = 1;
    // %*f reads the length without storing or counting it, so a full match returns 2.
    ASSERT_EQ(std::sscanf(check.out.c_str(), "system: %*f s, %lf dBFS RMS; 440 Hz tone for %lf s", &sys_rms, &sys_tone),
              2)
        << check.out;
    // Loud enough to show that speech arrived, while the next check allows less than half a second
    // of the tone to be heard in this track.
    EXPECT_GT(sys_rms, -45) << check.out;
    EXPECT_LT(sys_tone, 0.5) << check.out;

    // The pointer: the moves, then down and up at (640, 400), spaced as they were made.
    auto mouse = project::read_json<std::vector<MouseEvent>>(p.rec("mouse.json"));
    ASSERT_TRUE(mouse);
    const MouseEvent *at100 = nullptr, *at640 = nullptr, *down = nullptr, *up = nullptr;
    for (const auto& e : *mouse) {
        if (!at100 && e.x == 100 && e.y == 100) at100 = &e;
        // The click happens at (640, 400) too, so only a Move counts here, and only one after the
        // first position was seen. The pointers stay valid because the vector is not changed.
        if (at100 && !at640 && e.x == 640 && e.y == 400 && e.kind == MouseKind::Move) at640 = &e;
        if (!down && e.kind == MouseKind::Down) down = &e;
        if (!up && e.kind == MouseKind::Up) up = &e;
    }
    ASSERT_TRUE(at100 && at640 && down && up);
    EXPECT_EQ(down->x, 640);
    EXPECT_EQ(down->y, 400);
    EXPECT_EQ(up->x, 640);
    // Takes the measured gap in milliseconds and the bounds in seconds, and allows 50 ms on either
    // side.
    auto within = [](double got_ms, double lo_s, double hi_s) {
        EXPECT_GE(got_ms, lo_s * 1000 - 50);
        EXPECT_LE(got_ms, hi_s * 1000 + 50);
    };
    // The shortest possible gap runs from the end of the first action to the start of the second,
    // the longest from the start of the first to the end of the second. With moves at 10.00 to
    // 10.03 s and 11.00 to 11.04 s that is 970 to 1040 ms, accepted from 920 to 1090.
    within(at640->t - at100->t, move2_from - move_to, move2_to - move_from);
    within(down->t - at100->t, click_from - move_to, click_to - move_from);

    // The keys, in order.
    auto keys = project::read_json<std::vector<KeyEvent>>(p.rec("keys.json"));
    ASSERT_TRUE(keys);
    std::vector<std::string> typed;
    // Releases are left out, so each keystroke counts once. Letters are logged in upper case
    // though "hello" was typed in lower case.
    for (const auto& k : *keys)
        if (k.down) typed.push_back(k.key);
    EXPECT_EQ(typed, (std::vector<std::string>{"H", "E", "L", "L", "O", "⏎"}));

    // The white screen and the click, made at once, agree within 80 ms.
    auto [grc, gray] = mediatest::run({"ffmpeg", "-v", "error", "-i", movie.string(), "-map", "0:v:0", "-vf",
                                       "format=gray,crop=64:1:608:100", "-f", "rawvideo", "-"});
    ASSERT_EQ(grc, 0);
    std::optional<double> white_ms;
    // Each frame is a strip of 64 gray bytes, one per pixel from x = 608, so byte 32 is x = 640.
    // The condition leaves out an incomplete strip at the end.
    for (std::size_t f = 0; f * 64 + 64 <= gray.size(); ++f)
        if (uint8_t(gray[f * 64 + 32]) > 230) {
            // Turns the frame's index into time at 30 fps: frame 75 is 2500 ms.
            white_ms = double(f) * 1000.0 / 30.0;
            break;
        }
    ASSERT_TRUE(white_ms);
    // Both times count from the start of the recording, so this compares the video's clock with
    // the event log's.
    EXPECT_NEAR(*white_ms, down->t, 80);
}

TEST_F(RecordX11, AKilledRecordingKeepsAllButTheLastTwoSeconds) {
    const fs::path out = home_.path() / "out";
    auto rec = start({"record", "--display", "0", "--fps", "30", "--dir", out.string()});
    ASSERT_GT(rec.pid, 0);
    auto [pkg, t0] = wait_for_first_frame(out);
    ASSERT_TRUE(t0) << test_support::slurp(rec.err_path);
    // The pointer moves every 200 ms until the kill.
    for (int i = 0; platform::host_seconds() < *t0 + 10.0; ++i) {
        // x runs from 100 to 1080 and y from 100 to 680, inside the screen, and each position
        // differs from the one before, so every call is a real move.
        xdo({"mousemove", std::to_string(100 + (i % 50) * 20), std::to_string(100 + (i % 30) * 20)});
        platform::sleep_until(platform::host_seconds() + 0.2);
    }
    ::kill(rec.pid, SIGKILL);
    // Taken after the kill, so it is never shorter than the recording and the lower bounds below
    // are on the strict side.
    const double lived = platform::host_seconds() - *t0;
    test_support::wait_vellamor(rec);

    auto frame = test_support::run_vellamor({"frame", pkg.string(), "-t", "5", "--height", "180", "-o", "f.png"},
                                            home_.path(), home_.path());
    ASSERT_EQ(frame.status, 0) << frame.err;
    const project::Package p(pkg);
    auto [rc, decoded] = mediatest::run(
        {"ffmpeg", "-v", "error", "-xerror", "-i", p.rec("screen.mov").string(), "-f", "null", "-"});
    EXPECT_EQ(rc, 0);
    auto meta = project::read_json<project::recording::RecordingMeta>(p.rec("meta.json"));
    ASSERT_TRUE(meta);
    EXPECT_GE(meta->duration_ms, (lived - 2.0) * 1000) << lived;
    // The movie itself must reach as far as meta.json says, not just the number written there.
    EXPECT_GE(std::stod(stream(p.rec("screen.mov"), 0)["duration"]) * 1000, (lived - 2.0) * 1000);
    auto mouse = project::read_json<std::vector<MouseEvent>>(p.rec("mouse.json"));
    ASSERT_TRUE(mouse);
    ASSERT_FALSE(mouse->empty());
    // The pointer log has to survive as well as the video. Moves came about every 200 ms, so its
    // last entry shows how far it was saved.
    EXPECT_GE(mouse->back().t, (lived - 2.0) * 1000);
    auto exported =
        test_support::run_vellamor({"export", pkg.string(), "--height", "180", "-o", "e.mp4"}, home_.path(), home_.path());
    EXPECT_EQ(exported.status, 0) << exported.err;
}

TEST_F(RecordX11, ALostSoundServerEndsTheRecordingWithStatusOneAndKeepsIt) {
    const fs::path out = home_.path() / "out";
    // The 30 s are only a limit: the check for a shorter recording below shows that the lost
    // server ended it.
    auto rec = start({"record", "--display", "0", "--fps", "30", "--duration", "30", "--dir", out.string()});
    ASSERT_GT(rec.pid, 0);
    auto [pkg, t0] = wait_for_first_frame(out);
    ASSERT_TRUE(t0) << test_support::slurp(rec.err_path);
    ::kill(pulse_.pid(), SIGKILL);
    auto r = test_support::wait_vellamor(rec);
    pulse_.stop();  // reaps the killed daemon
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("vellamor: screen capture stopped: "), std::string::npos) << r.err;
    // The closing line has to be the last thing on stderr, after the reason for the stop.
    EXPECT_TRUE(r.err.ends_with("Error: the recording stopped early; what it recorded until then is kept\n")) << r.err;
    // Despite status 1 the summary still goes to stdout, so a caller can find the package that was
    // kept.
    EXPECT_NE(r.out.find(pkg.string() + " ("), std::string::npos) << r.out;
    const project::Package p(pkg);
    auto meta = project::read_json<project::recording::RecordingMeta>(p.rec("meta.json"));
    ASSERT_TRUE(meta);
    EXPECT_LT(meta->duration_ms, 30000);
    EXPECT_FALSE(fs::exists(p.rec(recorder::kJournalName)));
    auto [rc, decoded] =
        mediatest::run({"ffmpeg", "-v", "error", "-xerror", "-i", p.rec("screen.mov").string(), "-f", "null", "-"});
    EXPECT_EQ(rc, 0) << decoded;
}

TEST_F(RecordX11, ALostXServerEndsWithTheProgramsOwnMessageAndAPackage) {
    const fs::path out = home_.path() / "out";
    // Without system audio the X server is the only thing whose loss can end this recording.
    auto rec = start({"record", "--display", "0", "--no-system-audio", "--fps", "30", "--dir", out.string()});
    ASSERT_GT(rec.pid, 0);
    auto [pkg, t0] = wait_for_first_frame(out);
    ASSERT_TRUE(t0) << test_support::slurp(rec.err_path);
    x_->kill_server();
    auto r = test_support::wait_vellamor(rec);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("vellamor: screen capture stopped: the connection to the X server was lost [X11 0]\n"),
              std::string::npos)
        << r.err;
    // Xlib's default handler prints this text and exits the process, so its absence shows that the
    // program dealt with the loss itself.
    EXPECT_EQ(r.err.find("X connection to"), std::string::npos) << r.err;  // Xlib's own words
    // Finished now, or (had the finishing been cut short) on opening.
    auto frame = test_support::run_vellamor({"frame", pkg.string(), "-t", "0", "--height", "180", "-o", "f.png"},
                                            home_.path(), home_.path());
    // Asks for the frame at time 0 because the recording may be very short. Opening the package
    // also finishes it if need be, so the two checks below hold either way.
    EXPECT_EQ(frame.status, 0) << frame.err;
    const project::Package p(pkg);
    EXPECT_TRUE(fs::exists(p.rec("meta.json")));
    EXPECT_FALSE(fs::exists(p.rec(recorder::kJournalName)));
}

}  // namespace
