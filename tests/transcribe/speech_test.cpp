// The platform speech engine (PocketSphinx) end to end through the command
// line, and the recogniser's own edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <sstream>

#include "main/run_binary.h"
#include "platform/speech.h"
#include "project/json_file.h"
#include "project/recording.h"
#include "test_support/run_command.h"
#include "test_support/temp_dir.h"
#include "transcribe/speech.h"

namespace {

namespace fs = std::filesystem;
using project::recording::Word;

// Returns void because ASSERT_EQ needs it. A failure leaves only this helper: the test is marked
// failed but goes on with its next step.
void run_ok(const std::vector<std::string>& argv) {
    auto [rc, out] = test_support::run_command(argv);
    ASSERT_EQ(rc, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "");
}

// Has a return value, so it can only use EXPECT. If soxi prints no number, std::stod throws and
// the running test fails there.
double seconds_of(const fs::path& wav) {
    auto [rc, out] = test_support::run_command({"soxi", "-D", wav.string()});
    EXPECT_EQ(rc, 0);
    return std::stod(out);
}

// Where the speech in an espeak-ng file starts and ends (seconds), as sox's
// silence effect finds it.
std::pair<double, double> speech_span(const fs::path& wav, const fs::path& dir) {
    const fs::path lead = dir / "lead.wav", tail = dir / "tail.wav";
    // Cuts the silence before the first sound, defined as 0.01 s above 1% of full volume. The next
    // command does the same to the reversed file, which removes the silence at the end.
    run_ok({"sox", wav.string(), lead.string(), "silence", "1", "0.01", "1%"});
    run_ok({"sox", wav.string(), tail.string(), "reverse", "silence", "1", "0.01", "1%", "reverse"});
    // The start is what the first cut took away, and the end is the length left by the second. A
    // 2.0 s file with 0.1 s of silence before and 0.3 s after gives lead 1.9 and tail 1.7, so the
    // span is 0.1 to 1.7.
    return {seconds_of(wav) - seconds_of(lead), seconds_of(tail)};
}

std::string lower(std::string s) {
    // Goes through unsigned char because std::tolower is undefined for negative values other than
    // EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

TEST(PlatformSpeech, SentencesInALongTrack) {
    test_support::TempDir dir;
    const fs::path d = dir.path();
    // Two sentences, at 2 s and 61 s of a 70 s track: the second lies in the
    // second 55 s chunk. (espeak-ng's voice is recognised poorly; these
    // sentences give clear onsets.)
    const std::string first = "seven people opened the window", second = "simple things matter most";
    // These have to agree with the pad values in the sox commands below, which are written out as
    // text.
    const double at1 = 2, at2 = 61;
    run_ok({"espeak-ng", "-w", (d / "s1.wav").string(), first});
    run_ok({"espeak-ng", "-w", (d / "s2.wav").string(), second});
    run_ok({"sox", (d / "s1.wav").string(), (d / "a.wav").string(), "pad", "2", "0"});
    run_ok({"sox", (d / "s2.wav").string(), (d / "b.wav").string(), "pad", "61", "0"});
    // Silence that sets the length: a mix is as long as its longest input. sox mixes only inputs
    // of equal sample rate, so 22050 has to match the espeak-ng files.
    run_ok({"sox", "-n", "-r", "22050", "-c", "1", (d / "base.wav").string(), "trim", "0", "70"});
    // The explicit volume of 1 for each input matters: without it sox scales every input of a mix
    // down by their number, here to a third.
    run_ok({"sox", "-m", "-v", "1", (d / "base.wav").string(), "-v", "1", (d / "a.wav").string(), "-v", "1",
            (d / "b.wav").string(), (d / "mix.wav").string()});
    // The import is given a movie, so the sound gets a small black picture track.
    run_ok({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=black:s=160x120:r=10", "-i", (d / "mix.wav").string(),
            "-t", "70", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest",
            (d / "movie.mp4").string()});
    // Both calls write the same lead.wav and tail.wav, which is fine because the lengths are read
    // before each call returns.
    const auto [on1, off1] = speech_span(d / "s1.wav", d);
    const auto [on2, off2] = speech_span(d / "s2.wav", d);
    // Word times are in milliseconds: an onset 0.05 s into the first file becomes (2 + 0.05) *
    // 1000 = 2050.
    const double span1[2] = {(at1 + on1) * 1000, (at1 + off1) * 1000};
    const double span2[2] = {(at2 + on2) * 1000, (at2 + off2) * 1000};

    const fs::path home = d / "home";
    fs::create_directories(home);
    auto imported = test_support::run_vellamor({"import", (d / "movie.mp4").string(), "--dir", d.string()}, home, d);
    ASSERT_EQ(imported.status, 0) << imported.err;
    const fs::path pkg = d / "movie.vellamor";
    ASSERT_EQ(imported.out, pkg.string() + "\n");

    // The engine is called "apple" on the command line, while the status line on stderr names
    // PocketSphinx.
    auto r = test_support::run_vellamor({"transcribe", pkg.string(), "--engine", "apple"}, home, d);
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path transcript = pkg / "recording" / "transcript.json";
    auto words = project::read_json<std::vector<Word>>(transcript);
    ASSERT_TRUE(words.has_value()) << words.error().joined();
    // The result goes to stdout and the timing to stderr, so each is checked on its own.
    EXPECT_EQ(r.out, std::to_string(words->size()) + " words → " + transcript.string() + "\n");
    EXPECT_TRUE(r.err.starts_with("PocketSphinx in ")) << r.err;
    EXPECT_TRUE(r.err.ends_with(" s\n")) << r.err;

    // Every word lies in a spoken span (±0.3 s); each span starts with a word
    // near its onset; at least two words of the known text are heard.
    std::vector<Word> in1, in2;
    int known = 0;
    std::istringstream all(first + " " + second);
    // Splits both sentences at white space; the empty braces are the end iterator.
    std::vector<std::string> vocabulary{std::istream_iterator<std::string>(all), {}};
    for (const auto& w : *words) {
        // A word has to lie wholly inside a widened span; one that straddles the edge is reported
        // as outside.
        if (w.start >= span1[0] - 300 && w.end <= span1[1] + 300) in1.push_back(w);
        else if (w.start >= span2[0] - 300 && w.end <= span2[1] + 300) in2.push_back(w);
        else ADD_FAILURE() << "word outside the speech: " << w.text << " at " << w.start;
        // Case is ignored, and a word heard twice counts twice.
        if (std::find(vocabulary.begin(), vocabulary.end(), lower(w.text)) != vocabulary.end()) ++known;
    }
    ASSERT_FALSE(in1.empty());
    ASSERT_FALSE(in2.empty());
    // front() is the first word in transcript order, so this also relies on the words being sorted
    // by time. The 250 ms is tighter than the 300 ms margin above.
    EXPECT_NEAR(in1.front().start, span1[0], 250);
    EXPECT_NEAR(in2.front().start, span2[0], 250);
    EXPECT_GE(known, 2);
}

TEST(PlatformSpeech, UnknownEngineFailsBeforeAnythingIsRead) {
    test_support::TempDir dir;
    // "Apple" differs from the accepted name only in its capital: engine names are case-sensitive.
    for (const char* engine : {"whisper-large", "Apple"}) {
        // The package does not even exist: reading it would fail differently.
        auto r = test_support::run_vellamor({"transcribe", (dir.path() / "none.vellamor").string(), "--engine", engine},
                                            dir.path(), dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("unknown engine \"") + engine + "\""), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(PlatformSpeech, SilenceAsksNothing) {
    // Silent input returns at once: no folder, no recogniser.
    auto words = transcribe::transcribe_samples(std::vector<float>(160000, 0.00005f));
    ASSERT_TRUE(words.has_value());
    EXPECT_TRUE(words->empty());
    EXPECT_TRUE(transcribe::authorize().has_value());
}

TEST(PlatformSpeech, RecogniserForLocale) {
    using platform::speech::Recognizer;
    auto en = Recognizer::for_locale("en-US");
    ASSERT_TRUE(en.has_value()) << en.error().joined();
    // Two layers: the outer result says whether the lookup failed, the inner optional whether
    // there is a recogniser for the language. German below succeeds with an empty optional and is
    // no error.
    ASSERT_TRUE(en->has_value());
    EXPECT_TRUE((*en)->is_available());
    auto de = Recognizer::for_locale("de-DE");
    ASSERT_TRUE(de.has_value());
    EXPECT_FALSE(de->has_value());

    test_support::TempDir empty;
    // The language is supported, but the given folder holds no model data, so this time the outer
    // result is an error.
    auto missing = Recognizer::for_locale("en-US", empty.path());
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().joined().ends_with(" is unavailable")) << missing.error().joined();

    // A file that is not 16 kHz mono 16-bit PCM is refused with its name.
    const fs::path wav = empty.path() / "stereo.wav";
    // Wrong in sample rate and channel count, right in bit depth.
    run_ok({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(), "trim", "0", "0.1"});
    auto r = (*en)->recognize(wav);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().joined(), wav.string() + " is not a 16 kHz mono 16-bit WAV file");
}

TEST(PlatformSpeech, CurrentLocale) {
    struct Case {
        const char* lc_all;
        const char* lang;
        const char* tag;
    };
    // The third row shows LC_ALL winning over LANG. The encoding after the dot and the modifier
    // after the @ are dropped, the underscore becomes a hyphen, and C, POSIX or nothing at all
    // give en-US.
    const Case cases[] = {
        {nullptr, nullptr, "en-US"},   {nullptr, "de_DE.UTF-8", "de-DE"}, {"en_GB.UTF-8", "de_DE", "en-GB"},
        {nullptr, "C", "en-US"},       {nullptr, "POSIX", "en-US"},       {nullptr, "sr_RS@latin", "sr-RS"},
    };
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved;
    // Copied into strings, because the pointers from getenv may not survive the changes below. An
    // unset variable is kept apart from an empty one.
    for (const char* n : names) saved.push_back(std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt);
    for (const auto& c : cases) {
        // LC_MESSAGES is set by no case but is cleared too, so the developer's own value can't
        // show through.
        for (const char* n : names) ::unsetenv(n);
        if (c.lc_all) ::setenv("LC_ALL", c.lc_all, 1);
        if (c.lang) ::setenv("LANG", c.lang, 1);
        // EXPECT and not ASSERT: a mismatch must not skip the loop that restores the environment.
        EXPECT_EQ(platform::speech::current_locale(), c.tag);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
        else ::unsetenv(names[i]);
    }
}

}  // namespace
