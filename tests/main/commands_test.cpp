// The program as a user runs it: exit statuses, the error report and the
// headless commands whose services exist, each with a private HOME.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "main/commands.h"
#include "main/run_binary.h"
#include "media/media_tools.h"
#include "media/audio.h"
#include "media/wav.h"
#include "project/json_file.h"
#include "project/project.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::run_vellamor;
using test_support::TempDir;

// Fixture for running the real program: each test gets a fresh home folder and a fresh work
// folder, and `run` hands both to `run_vellamor` with the arguments. Relative paths in the
// arguments land in the work folder, so a test writes its inputs under `work()`, runs commands,
// and looks for the results there. Several runs in one test share both folders, which lets a later
// command read what an earlier one wrote. gtest builds a new fixture object per test, so nothing
// carries over between tests.
class Program : public ::testing::Test {
protected:
    // `env` entries have the form "NAME=value"; "DISPLAY=" with nothing after the sign sets an
    // empty value.
    test_support::RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        return run_vellamor(args, home_.path(), work_.path(), env);
    }
    const fs::path& work() const { return work_.path(); }

    TempDir home_;
    TempDir work_;
};

// Width and height from a PNG's header.
std::pair<uint32_t, uint32_t> png_size(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    // 24 bytes reach just past the fields needed: 8 of signature, 4 of chunk length, 4 of chunk
    // type, then width at 16 and height at 20. The buffer starts zeroed, so a missing or short
    // file fails the signature test below or reads as zeros instead of leftover memory.
    unsigned char h[24] = {};
    f.read(reinterpret_cast<char*>(h), sizeof h);
    auto be = [&](int at) {
        // PNG stores integers with the high byte first. Each byte is widened to 32 unsigned bits
        // before its shift, so a high byte of 128 or more cannot reach a sign bit. The bytes 00 00
        // 02 00 give 512.
        return (uint32_t(h[at]) << 24) | (uint32_t(h[at + 1]) << 16) | (uint32_t(h[at + 2]) << 8) | uint32_t(h[at + 3]);
    };
    if (h[1] != 'P' || h[2] != 'N' || h[3] != 'G') return {0, 0};
    return {be(16), be(20)};
}

// A stereo 48 kHz sine of `seconds`, as the WAV writer writes it.
void write_tone(const fs::path& p, double freq, double seconds) {
    // The frame count is truncated to a whole number: 3 seconds make 144000 frames, one pair of
    // samples each.
    std::vector<std::array<float, 2>> frames(static_cast<std::size_t>(seconds * 48000));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Half of full scale, the same value in both channels, so the tone is loud enough to find
        // and far from clipping.
        float v = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * freq * double(i) / 48000.0));
        frames[i] = {v, v};
    }
    // A fatal assertion returns only from this helper; the calling test is marked failed but goes
    // on to its next line.
    ASSERT_TRUE(app::player::write_wav(p, frames));
}

TEST_F(Program, VersionHelpAndMalformed) {
    auto v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "vellamor 0.2.4\n");
    auto h = run({"frame", "--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find("=2 "), std::string::npos);
    // A missing required option is a usage error: status 2, nothing on standard output, and the
    // option's name in the message. Commands that start and then fail end with 1, as the next test
    // checks.
    auto bad = run({"frame", "--synthetic"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(bad.out.empty());
    EXPECT_NE(bad.err.find("--output"), std::string::npos);
}

TEST_F(Program, AFailingCommandEndsWithOneAndTheReport) {
    auto r = run({"export"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: project path or --synthetic\n");
    // A failure with causes: the icon folder cannot be made under a file.
    std::ofstream(work() / "plain") << "x";
    auto nested = run({"icon", "plain/hicolor"});
    EXPECT_EQ(nested.status, 1);
    // The message is printed on failure because only its start is fixed here; the rest depends on
    // the cause.
    EXPECT_TRUE(nested.err.starts_with("Error: ")) << nested.err;
}

TEST_F(Program, NumbersOutsideTheirRangeAreRefusedClearly) {
    struct Case {
        std::vector<std::string> args;
        // A fragment that must occur in the error text. It is cut before the end where only the
        // start of the message matters.
        const char* says;
    };
    const Case cases[] = {
        {{"export", "--synthetic", "--fps", "0"}, "--fps must be from 1 to 240 (got 0)"},
        {{"frame", "--synthetic", "-o", "f.png", "--height", "0"}, "--height must be from 1 to 16384 (got 0)"},
        {{"frame", "--synthetic", "-o", "f.png", "-t", "inf"}, "--time must be a number"},
        {{"snapshot", "-o", "s.png", "--size", "1e9x1e9"}, "--size width must be a number from 1 to 16384"},
        {{"synth", "A", "--duration", "NaN"}, "--duration must be a number above 0"},
        {{"synth", "A", "--tone", "-5"}, "--tone must be a number above 0"},
        {{"record", "--duration", "1e300"}, "--duration must be a number from 0"},
        {{"preview", "-o", "p.png", "--secs", "-1"}, "--secs must be a number from 0"},
        {{"icon", "i.png", "--png", "0"}, "--png must be from 1 to"},
        {{"audio-check", "a.wav", "--freq", "0"}, "--freq must be a number above 0"},
        {{"bench-preview", "P", "--width", "0"}, "--width must be from 1"},
        {{"resize-window", "12", "0x600"}, "the width must be a number from 1"},
    };
    // Each refusal has status 1, not the usage status 2, so these arguments parse and fail in the
    // later range check. Exactly one newline means the report is a single line with no list of
    // causes under it.
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args[0] << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Two of the cases are `synth` runs that name a package "A"; the numbers must be refused
    // before anything is created on disk.
    EXPECT_FALSE(fs::exists(work() / "A"));
}

TEST_F(Program, AnUnknownSnapshotTabIsRefused) {
    auto tab = run({"snapshot", "-o", "s.png", "--tab", "Key"});
    // Comparing the whole error text also rules out extra lines or a list of causes.
    EXPECT_EQ(tab.err, "Error: unknown tab\n");
}

TEST_F(Program, TheApplicationWithoutADisplayFails) {
    // No arguments at all and an explicit `gui` must both try to open the application and fail in
    // the same way.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"gui"}}) {
        // An empty DISPLAY rules out X11, and the runtime folder is a path that is never created,
        // so no display socket can be found in it either. Without both, a developer's own desktop
        // session could make the program start.
        auto r = run(args, {"DISPLAY=", "XDG_RUNTIME_DIR=" + (work() / "rt").string()});
        EXPECT_EQ(r.status, 1);
        // `rfind` with position 0 can match only at the start, so this is a prefix test; the
        // causes that follow are left open.
        EXPECT_EQ(r.err.rfind("Error: creating the event loop\n", 0), 0u) << r.err;
    }
}

TEST_F(Program, IconAsOnePngOrAnIconThemeFolder) {
    // With `--png` the path is one image file of that size; without it, as further down, the path
    // is a folder that receives a tree of sizes.
    auto one = run({"icon", "icon.png", "--png", "64"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "icon.png\n");
    EXPECT_EQ(png_size(work() / "icon.png"), (std::pair<uint32_t, uint32_t>{64, 64}));

    auto set = run({"icon", "share/icons/hicolor"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "share/icons/hicolor\n");
    const fs::path theme = work() / "share/icons/hicolor";
    // The smallest and largest sizes checked stand at both ends of the tree; their folder name
    // must agree with the pixel size in the PNG header.
    EXPECT_EQ(png_size(theme / "16x16/apps/vellamor.png"), (std::pair<uint32_t, uint32_t>{16, 16}));
    EXPECT_EQ(png_size(theme / "512x512/apps/vellamor.png"), (std::pair<uint32_t, uint32_t>{512, 512}));

    // The size is valid here, so the refusal must come from the file extension, which the message
    // names.
    auto jpg = run({"icon", "icon.jpg", "--png", "32"});
    EXPECT_EQ(jpg.status, 1);
    EXPECT_NE(jpg.err.find(".jpg"), std::string::npos);
}

TEST_F(Program, AudioCheckOfAMediaFile) {
    write_tone(work() / "tone.wav", 880, 3);
    // No `--freq` is given, so this also checks that 880 Hz is the frequency looked for by
    // default.
    auto ok = run({"audio-check", "tone.wav", "--require", "audio0"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_TRUE(ok.out.starts_with("audio0: 3.0 s, ")) << ok.out;
    EXPECT_NE(ok.out.find("880 Hz tone for "), std::string::npos) << ok.out;

    // The file holds 880 Hz, so a search for 440 Hz must fail for audio0, and audio1 does not
    // exist. Both required names appear in the error in the order given.
    auto other = run({"audio-check", "tone.wav", "--freq", "440", "--require", "audio0", "--require", "audio1"});
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.err, "Error: no 440 Hz tone (at least 1 s) in: audio0, audio1\n");
    // Only the one track that exists gets a line on standard output; the required but absent
    // audio1 adds none.
    EXPECT_EQ(std::count(other.out.begin(), other.out.end(), '\n'), 1) << other.out;

    // Any measured track passes with --min-seconds 0.
    EXPECT_EQ(run({"audio-check", "tone.wav", "--freq", "440", "--min-seconds", "0", "--require", "audio0"}).status, 0);

    // A movie without sound has no track; a missing file or one that is not
    // media is the reader's error.
    ASSERT_EQ(run({"synth", "S", "--duration", "1", "--width", "64", "--height", "64"}).status, 0);
    // The package was made without `--tone`, so its movie has no sound. Reporting that is a
    // success as long as no track is required; the same file with `--require audio0` fails just
    // below.
    auto none = run({"audio-check", "S/recording/screen.mov"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "audio0: no audio track\n");
    EXPECT_EQ(run({"audio-check", "S/recording/screen.mov", "--require", "audio0"}).status, 1);

    std::ofstream(work() / "silent.txt") << "not media";
    const std::pair<const char*, const char*> unreadable[] = {
        {"missing.mp4", "missing media file missing.mp4"},
        {"silent.txt", "cannot read media file silent.txt"},
        {"folder", "cannot read media file folder"},
    };
    // The folder is made before the loop so that the third case meets a real directory, not a
    // missing path. An ordinary directory must be reported as unreadable media.
    fs::create_directories(work() / "folder");
    for (auto [file, says] : unreadable) {
        auto r = run({"audio-check", file});
        EXPECT_EQ(r.status, 1) << file;
        EXPECT_TRUE(r.out.empty()) << r.out;
        // The report has two levels: the step that failed, then its causes after a blank line. The
        // file name is looked for in the whole text because it belongs to the cause.
        EXPECT_TRUE(r.err.starts_with("Error: opening media\n\nCaused by:\n")) << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    }
}

TEST_F(Program, DenoiseWritesAWavOfTheSameLength) {
    write_tone(work() / "in.wav", 440, 1);
    auto r = run({"denoise", "in.wav", "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "out.wav\n");
    // The timing summary goes to standard error, which leaves standard output with just the path,
    // ready for use in a script.
    EXPECT_TRUE(r.err.starts_with("1.0 s of audio in ")) << r.err;
    // The result is read back through the media reader, so the check covers the decoded sound and
    // not only the presence of a file.
    auto back = media::read_audio(work() / "out.wav", 0);
    ASSERT_TRUE(back);
    // One second is 48000 frames; the tolerance of 48 frames allows one millisecond of difference
    // either way.
    EXPECT_NEAR(double(back->size()), 48000.0, 48.0);
    auto missing = run({"denoise", "nothing.wav", "out2.wav"});
    EXPECT_EQ(missing.status, 1);
    // The input is missing, so the failed run must not leave even an empty output file.
    EXPECT_FALSE(fs::exists(work() / "out2.wav"));
}

TEST_F(Program, AudioCheckOfAPackage) {
    const fs::path pkg = work() / "P.vellamor";
    fs::create_directories(pkg / "recording");
    // A package with the bare minimum: the metadata names screen.mov, but the movie is never
    // written, so the audio check must work from the sound file alone. `mic` is null, which should
    // give the "not recorded" line, while `system_audio` points at the tone written next.
    std::ofstream(pkg / "recording" / "meta.json") << R"({"version": 1, "kind": "display", "duration_ms": 2000.0,
        "screen": {"file": "screen.mov", "width": 64, "height": 64, "fps": 60.0, "offset_ms": 0.0},
        "scale": 1.0, "bounds": {"x": 0.0, "y": 0.0, "w": 64.0, "h": 64.0},
        "camera": null, "mic": null, "system_audio": {"file": "system.wav", "track": 0},
        "app_name": null, "created_ms": 0})";
    write_tone(pkg / "recording" / "system.wav", 880, 2);
    auto r = run({"audio-check", "P.vellamor", "--require", "system"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("system: 2.0 s")) << r.out;
    // The newline in front requires the microphone line to come after another line, here the one
    // for the system track.
    EXPECT_NE(r.out.find("\nmic: not recorded\n"), std::string::npos) << r.out;

    // A name required twice is listed twice in the error; repeats are not merged. The track is
    // null in the metadata, so requiring it fails although the run without that demand succeeds.
    auto mic = run({"audio-check", "P.vellamor", "--require", "mic", "--require", "mic"});
    EXPECT_EQ(mic.status, 1);
    EXPECT_EQ(mic.err, "Error: no 880 Hz tone (at least 1 s) in: mic, mic\n");

    // A broken metadata file is the loading error.
    std::ofstream(pkg / "recording" / "meta.json") << "{\"version\": 1,,}";
    auto broken = run({"audio-check", "P.vellamor"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("meta.json"), std::string::npos) << broken.err;
    EXPECT_NE(broken.err.find("line 1 column"), std::string::npos) << broken.err;
}

TEST_F(Program, SynthWithAToneThenAudioCheck) {
    auto synth = run({"synth", "A", "--duration", "1", "--width", "320", "--height", "200", "--tone", "880"});
    ASSERT_EQ(synth.status, 0) << synth.err;
    // One second at 60 frames per second gives 60 frames.
    EXPECT_EQ(synth.out, "A (60 frames, 0 zooms)\n");
    // The track is only 1.0 s long and the default minimum is 1 s, so the limit is lowered to
    // leave some room at the edges of the tone.
    auto check = run({"audio-check", "A", "--require", "system", "--min-seconds", "0.9"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_TRUE(check.out.starts_with("system: 1.0 s")) << check.out;
    EXPECT_NE(check.out.find("mic: not recorded"), std::string::npos);
}

TEST_F(Program, DemoIsBuiltOnceInTheSettingsFolderAndReused) {
    // The settings choose the projects folder; a half demo (no project.json)
    // from an interrupted build is replaced.
    const fs::path folder = work() / "D";
    // This leftover has the demo's final name but no project.json, which is what must mark it as
    // unfinished.
    fs::create_directories(folder / "Vellamor Demo.vellamor" / "recording");
    std::ofstream(folder / "Vellamor Demo.vellamor" / "recording" / "junk") << "x";
    const fs::path settings = home_.path() / ".config/vellamor/settings.json";
    fs::create_directories(settings.parent_path());
    // The folder is written as an absolute path, so the first run below must print an absolute
    // path as well.
    std::ofstream(settings) << "{\"projects_dir\": \"" << folder.string() << "\"}";

    auto first = run({"demo"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, (folder / "Vellamor Demo.vellamor").string() + "\n");
    // `--dir` names the same folder by a relative path, and the output repeats it in that form.
    // The run must succeed on the demo that the first one built.
    auto second = run({"demo", "--dir", "D"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, "D/Vellamor Demo.vellamor\n");

    const fs::path pkg = folder / "Vellamor Demo.vellamor";
    // The stray file can only be gone if the old folder was replaced; filling in its missing parts
    // would have kept it.
    EXPECT_FALSE(fs::exists(pkg / "recording" / "junk"));
    std::size_t entries = 0;
    // Only the number of entries matters; the cast to void keeps the compiler from warning about
    // the unused loop variable.
    for (const auto& e : fs::directory_iterator(folder)) entries += 1, (void)e;
    EXPECT_EQ(entries, 1u);  // no temporary build folder left beside it
    // Kept until the end of the test, where it is compared byte for byte with the project after
    // the sound has been rebuilt.
    auto project = test_support::slurp(pkg / "project.json");
    EXPECT_NE(project.find("\"name\": \"Vellamor Demo\""), std::string::npos);
    EXPECT_NE(project.find("vellamor.example"), std::string::npos);
    EXPECT_NE(project.find("\"or box something\""), std::string::npos);
    auto words = test_support::slurp(pkg / "recording" / "transcript.json");
    // Objects are counted by their opening braces, which avoids parsing the file; a brace inside a
    // transcript text would upset the count.
    EXPECT_EQ(std::count(words.begin(), words.end(), '{'), 11);
    EXPECT_TRUE(fs::exists(pkg / "recording" / "demo-audio-2"));

    auto masks = run({"check-masks", "D/Vellamor Demo.vellamor"});
    ASSERT_EQ(masks.status, 0) << masks.err;
    EXPECT_TRUE(masks.out.starts_with("1 hiding masks checked in ")) << masks.out;
    // Either result is accepted, since the command succeeds in both cases; what is fixed is that
    // one hiding mask is checked and a result is reported.
    EXPECT_TRUE(masks.out.ends_with("no content moves under masks\n") || masks.out.find("mask 0: content moved ") != std::string::npos)
        << masks.out;

    // A removed marker brings the chime track back without touching the project.
    fs::remove(pkg / "recording" / "demo-audio-2");
    fs::remove(pkg / "recording" / "system.wav");
    ASSERT_EQ(run({"demo", "--dir", "D"}).status, 0);
    EXPECT_TRUE(fs::exists(pkg / "recording" / "system.wav"));
    // The marker and the sound file were removed together. The run must restore the sound and
    // leave the project exactly as it was, so a user's edits to the demo would survive.
    EXPECT_EQ(test_support::slurp(pkg / "project.json"), project);
}

TEST_F(Program, FrameReportsABrokenMetadataFileWithItsPosition) {
    fs::create_directories(work() / "B.vellamor" / "recording");
    std::ofstream(work() / "B.vellamor" / "recording" / "meta.json") << "{\n  \"version\": 1,\n  \"kind\": \"display\",,\n}";
    auto r = run({"frame", "B.vellamor", "-o", "f.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: parsing B.vellamor/recording/meta.json\n\nCaused by:\n    ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(" at line 3 column 21\n")) << r.err;
    // The failure comes while loading, so no picture may have been started.
    EXPECT_FALSE(fs::exists(work() / "f.png"));

    auto neither = run({"frame", "-o", "f.png"});
    EXPECT_EQ(neither.err, "Error: a project path or --synthetic\n");
    // The closing brace is missing, so parsing ends at the end of the text. That must be reported
    // rather than the number standing where an object belongs.
    auto style = run({"frame", "--synthetic", "-o", "f.png", "--style", "{\"style\": 3"});
    EXPECT_EQ(style.status, 1);
    EXPECT_TRUE(style.err.starts_with("Error: EOF while parsing")) << style.err;
}

TEST_F(Program, ADamagedProjectFailsWhatShowsItWhileAMissingOneStillRenders) {
    ASSERT_EQ(run({"synth", "S", "--duration", "1", "--width", "160", "--height", "100"}).status, 0);
    const fs::path project = work() / "S" / "project.json";
    // A package without project.json is still complete enough to render; only a file that exists
    // and cannot be read is an error, as the loop below checks.
    fs::remove(project);
    auto fresh = run({"frame", "S", "-o", "fresh.png", "--height", "100"});
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_TRUE(fs::exists(work() / "fresh.png"));
    EXPECT_FALSE(fs::exists(project));  // rendering never saves

    // Each text is paired with the exact cause. In the first, the second comma is the 14th
    // character; in the second, the 3 is the 10th. An empty file has no character to point at, so
    // its column is 0.
    const std::pair<const char*, const char*> damaged[] = {
        {"{\"name\": \"x\",,}", "key must be a string at line 1 column 14"},
        {"{\"name\": 3}", "invalid type: integer `3`, expected a string at line 1 column 10"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (auto [text, cause] : damaged) {
        { std::ofstream(project) << text; }
        // Three commands that show or inspect the project must stop with the same report, so none
        // of them may fall back to default settings when the file is damaged.
        const std::vector<std::vector<std::string>> cmds = {
            {"frame", "S", "-o", "f.png", "--height", "100"}, {"export", "S", "-o", "e.mp4"}, {"check-masks", "S"}};
        for (const auto& args : cmds) {
            auto r = run(args);
            EXPECT_EQ(r.status, 1) << args[0] << " on " << text;
            EXPECT_EQ(r.err, fmt::format("Error: parsing S/project.json\n\nCaused by:\n    {}\n", cause)) << args[0];
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
        // The damaged file must stay byte for byte as it was, since a user may still repair it by
        // hand.
        EXPECT_EQ(test_support::slurp(project), text);
        EXPECT_FALSE(fs::exists(work() / "f.png"));
        EXPECT_FALSE(fs::exists(work() / "e.mp4"));
    }
}

TEST_F(Program, EveryLeftOutPictureIsSaidOnce) {
    ASSERT_EQ(run({"synth", "S", "--duration", "1", "--width", "160", "--height", "100"}).status, 0);
    // A recorded cursor image that is gone, a background and a logo that are not there.
    const fs::path cursors = work() / "S" / "recording" / "cursors.json";
    std::string list = test_support::slurp(cursors);
    // The first cursor entry without an image file is edited as plain text. The pattern is 12
    // characters long, which is the length given to `replace`; the assertion guards against a
    // position of `npos`, for which `replace` would throw.
    const auto at = list.find("\"file\": null");
    ASSERT_NE(at, std::string::npos);
    list.replace(at, 12, "\"file\": \"cursor-0.png\"");
    std::ofstream(cursors) << list;
    auto project = project::read_json<project::model::Project>(work() / "S" / "project.json");
    ASSERT_TRUE(project);
    // This path is relative and is resolved inside the package, as the expected
    // "S/assets/missing.png" shows; the logo below has an absolute path outside it.
    project->style.background.v = project::model::Background::Image{"assets/missing.png"};
    project->style.brand.logo = (work() / "gone.png").string();
    ASSERT_TRUE(project::write_json(work() / "S" / "project.json", *project));

    // Collects the complete lines of standard error that start with the 10 characters "vellamor:
    // ". Other output, such as export progress, is skipped, and a last line without a newline is
    // not counted.
    auto lines_of = [](const std::string& err) {
        std::vector<std::string> lines;
        for (std::size_t p = 0, nl; (nl = err.find('\n', p)) != std::string::npos; p = nl + 1)
            if (err.compare(p, 10, "vellamor: ") == 0) lines.push_back(err.substr(p, nl - p));
        return lines;
    };
    // Exactly three lines in a fixed order: background, logo, cursor. The fatal size check returns
    // from the lambda before the indexing, which would otherwise read past the end of a shorter
    // list.
    auto expect_three = [&](const test_support::RunResult& r) {
        const auto lines = lines_of(r.err);
        ASSERT_EQ(lines.size(), 3u) << r.err;
        EXPECT_TRUE(lines[0].starts_with("vellamor: loading the background picture: ")) << lines[0];
        EXPECT_NE(lines[0].find("S/assets/missing.png"), std::string::npos) << lines[0];
        EXPECT_TRUE(lines[1].starts_with("vellamor: loading the brand logo: ")) << lines[1];
        EXPECT_NE(lines[1].find("gone.png"), std::string::npos) << lines[1];
        EXPECT_TRUE(lines[2].starts_with("vellamor: loading a recorded cursor image: ")) << lines[2];
        EXPECT_NE(lines[2].find("cursor-0.png"), std::string::npos) << lines[2];
        for (const auto& l : lines) EXPECT_TRUE(l.ends_with(" (left out)")) << l;
    };
    auto frame = run({"frame", "S", "-o", "f.png", "--height", "100", "-t", "0.5"});
    // A picture that cannot be loaded is left out with a message and does not fail the command.
    ASSERT_EQ(frame.status, 0) << frame.err;
    expect_three(frame);
    // An export renders many frames that all need the same pictures, so a message given per frame
    // would break the count of three.
    auto ex = run({"export", "S", "-o", "e.mp4", "--height", "100"});
    ASSERT_EQ(ex.status, 0) << ex.err;
    expect_three(ex);
}

TEST_F(Program, FrameOfTheSyntheticRecording) {
    auto plain = run({"frame", "--synthetic", "-o", "plain.png", "--height", "360", "-t", "1"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    auto size = png_size(work() / "plain.png");
    EXPECT_EQ(size.second, 360u);
    // The width follows from the layout, so it is taken from the PNG and compared with the printed
    // one. Time 1 on the command line is 1000 ms in the source.
    EXPECT_EQ(plain.out, fmt::format("plain.png ({}x360, source 1000 ms)\n", size.first));

    auto padded = run({"frame", "--synthetic", "-o", "flat.png", "--height", "360", "-t", "1", "--style",
                       "{\"style\":{\"padding\":0}}"});
    ASSERT_EQ(padded.status, 0) << padded.err;
    // Both runs differ only in the padding, so different bytes show that the style text reached
    // the renderer.
    EXPECT_NE(test_support::slurp(work() / "plain.png"), test_support::slurp(work() / "flat.png"));

    auto jpeg = run({"frame", "--synthetic", "-o", "f.jpeg", "--height", "100"});
    EXPECT_EQ(jpeg.status, 1);
}

TEST_F(Program, FrameOfAPackageAtTheRequestedHeight) {
    ASSERT_EQ(run({"synth", "S", "--duration", "1", "--width", "640", "--height", "400"}).status, 0);
    auto r = run({"frame", "S", "-t", "0.5", "--height", "200", "-o", "s.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The recording is 400 pixels high, so 200 can only come from `--height`.
    EXPECT_EQ(png_size(work() / "s.png").second, 200u);
    EXPECT_TRUE(r.out.starts_with("s.png (")) << r.out;
    // A missing screen movie is the reader's error.
    fs::remove(work() / "S" / "recording" / "screen.mov");
    auto gone = run({"frame", "S", "-o", "t.png"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.err.find("screen.mov"), std::string::npos) << gone.err;
}

TEST_F(Program, CheckBackgroundReportsEverySettingAndLeavesNoWorkFolder) {
    TempDir tmp;
    // TMPDIR points at a folder of its own, so the final check for emptiness sees only what this
    // command leaves behind.
    auto r = run({"check-background", "--synthetic", "--height", "200"}, {"TMPDIR=" + tmp.path().string()});
    std::vector<std::string> lines;
    for (std::size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(r.out.substr(at, nl - at));
    // The loop below reads 22 entries by index, so too few lines must end the test here.
    ASSERT_GE(lines.size(), 22u) << r.out << r.err;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < 22; ++i) {
        EXPECT_TRUE(lines[i].starts_with("ok   ") || lines[i].starts_with("FAIL ")) << lines[i];
        EXPECT_NE(lines[i].find("% changed (needs "), std::string::npos) << lines[i];
        failed += lines[i].starts_with("FAIL");
    }
    // Whether every setting passes is not fixed by this test; what it requires is that the count
    // of FAIL lines agrees with the exit status and the closing message. Two such lines must give
    // status 1 and "2 of 22".
    if (failed == 0) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines.back(), "all 22 background settings change the frame");
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, fmt::format("Error: {} of 22 background settings made no visible change\n", failed));
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// ffprobe's value of one entry of the first video stream.
std::string probe(const fs::path& file, const std::string& entry) {
    // The output options drop the section wrappers and the key, so only the bare value remains,
    // for example "96" and a newline, which is trimmed below. A failed run returns an empty
    // string, which then fails the caller's comparison.
    auto [rc, out] = mediatest::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream=" + entry, "-of", "default=nw=1:nk=1", file.string()});
    if (rc != 0) return "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST_F(Program, SynthExportCheckImportAndFrame) {
    ASSERT_EQ(run({"synth", "S", "--duration", "1", "--width", "320", "--height", "200", "--tone", "880"}).status, 0);
    ASSERT_EQ(run({"audio-check", "S", "--require", "system"}).status, 0);
    // Kept to show after the export that exporting only reads the project.
    const std::string project_before = test_support::slurp(work() / "S" / "project.json");

    auto ex = run({"export", "S", "-o", "a.mp4", "--quality", "web"});
    ASSERT_EQ(ex.status, 0) << ex.err;
    // Progress rewrites one line by starting it with a carriage return; the last value must be
    // 100.0% and only then comes a newline.
    EXPECT_TRUE(ex.err.ends_with("\r100.0%\n")) << ex.err;
    EXPECT_TRUE(ex.out.starts_with("a.mp4: ")) << ex.out;
    EXPECT_NE(ex.out.find(" frames, "), std::string::npos);
    EXPECT_TRUE(ex.out.ends_with(" MB\n")) << ex.out;
    EXPECT_EQ(test_support::slurp(work() / "S" / "project.json"), project_before);

    // The tone must survive the whole path from the package through mixing and encoding into the
    // movie's first audio track.
    auto check = run({"audio-check", "a.mp4", "--require", "audio0"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    // Neither "P" nor "P/new" exists yet, so the import has to create both. The package takes its
    // name from the movie, a.mp4 giving a.vellamor.
    auto imp = run({"import", "a.mp4", "--dir", "P/new"});
    ASSERT_EQ(imp.status, 0) << imp.err;
    EXPECT_EQ(imp.out, "P/new/a.vellamor\n");
    auto frame = run({"frame", "P/new/a.vellamor", "-t", "1", "--height", "120", "-o", "f.png"});
    ASSERT_EQ(frame.status, 0) << frame.err;
    EXPECT_EQ(png_size(work() / "f.png").second, 120u);

    // The export never writes over what it reads.
    const std::string movie = test_support::slurp(work() / "S" / "recording" / "screen.mov");
    // The output is the very movie the export would read, so opening it for writing would destroy
    // the recording; the bytes are compared afterwards.
    auto own = run({"export", "S", "-o", "S/recording/screen.mov"});
    EXPECT_EQ(own.status, 1);
    EXPECT_NE(own.err.find("inside the project package"), std::string::npos) << own.err;
    EXPECT_EQ(test_support::slurp(work() / "S" / "recording" / "screen.mov"), movie);
}

TEST_F(Program, ExportSyntheticGifWithTheGifPreset) {
    // No output path is given, so the name must come from the source and the format: synthetic.gif
    // in the work folder.
    auto r = run({"export", "--synthetic", "--format", "gif", "--height", "96", "--target-mb", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("synthetic.gif: ")) << r.out;
    const fs::path gif = work() / "synthetic.gif";
    EXPECT_EQ(probe(gif, "height"), "96");
    // No `--fps` is given either, so 15 frames per second must come from the GIF defaults.
    EXPECT_EQ(probe(gif, "r_frame_rate"), "15/1");
    // Looping: the application extension with a repeat count of 0 (forever).
    const std::string bytes = test_support::slurp(gif);
    auto ext = bytes.find("NETSCAPE2.0");
    ASSERT_NE(ext, std::string::npos);
    // The 11 characters of the identifier are followed by a block of length 3, the sub-block id 1
    // and a two-byte repeat count. The explicit length 4 is needed because a string built from the
    // literal alone would stop at the first zero byte.
    EXPECT_EQ(bytes.substr(ext + 11, 4), std::string("\x03\x01\x00\x00", 4));
}

}  // namespace
