/*
 * Checks the way from stereo frames to transcript.json: mixing down to mono samples, cutting those
 * into chunks, naming engines, writing chunk files and transcribing a package on disk. The
 * functions that take the whole input serve as the reference for the streaming classes, which must
 * give the same samples and cuts whatever the piece size. The package tests share a fixture that
 * lays out a recording folder in a temporary home and seeds it with an old transcript. Reading
 * that file back after transcribe_package shows whether it was replaced or left alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>

#include "media/wav.h"
#include "project/json_file.h"
#include "project/recording.h"
#include "test_support/temp_dir.h"
#include "transcribe/speech.h"
#include "transcribe/transcribe.h"
#include "test_support/files.h"
#include "test_support/run_command.h"

namespace {

namespace fs = std::filesystem;
using transcribe::Engine;
using transcribe::Word;

using test_support::slurp;

TEST(Downsample, ThreeFramesGiveOneSample) {
    // The channel means are 0.2, 0.2, 0.3, then 1, 0, -1, then 0.2, so the seven frames form two
    // full groups and one group of a single frame.
    const std::vector<std::array<float, 2>> frames{{0.1f, 0.3f}, {0.2f, 0.2f}, {0.6f, 0.0f},
                                                   {1.0f, 1.0f}, {0.0f, 0.0f}, {-1.0f, -1.0f},
                                                   {0.5f, -0.1f}};
    const auto s = transcribe::downsample(frames);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_FLOAT_EQ(s[0], (0.2f + 0.2f + 0.3f) / 3);
    EXPECT_FLOAT_EQ(s[1], 0.0f);
    // The short last group is divided by its own length: (0.5 - 0.1) / 2 = 0.2 comes out whole,
    // not a third of it.
    EXPECT_FLOAT_EQ(s[2], 0.2f);
    // Eight frames split into 3 + 3 + 2, so the sample count rounds up.
    EXPECT_EQ(transcribe::downsample(std::vector<std::array<float, 2>>(8)).size(), 3u);
    EXPECT_TRUE(transcribe::downsample({}).empty());
}

TEST(SplitPoints, Cases) {
    using V = std::vector<std::size_t>;
    // The list holds the start, the cuts and the end. At 880,000 samples the input still fits one
    // chunk, so there is no cut between the two ends.
    EXPECT_EQ(transcribe::split_points(std::vector<float>(880'000, 0.3f)), (V{0, 880'000}));
    EXPECT_EQ(transcribe::split_points({}), (V{0, 0}));
    // Equal energies everywhere: the first window of each chunk wins.
    EXPECT_EQ(transcribe::split_points(std::vector<float>(2'000'000, 0.0f)), (V{0, 752'800, 1'505'600, 2'000'000}));

    // One sample over the limit forces a cut. With windows of 1,600 samples cut in the middle, the
    // bounds below are the first window's middle, 752,000 + 800, and the last one's, 880,000 -
    // 800.
    const auto one_more = transcribe::split_points(std::vector<float>(880'001, 0.3f));
    ASSERT_EQ(one_more.size(), 3u);
    EXPECT_GE(one_more[1], 752'800u);
    EXPECT_LE(one_more[1], 879'200u);

    // The quietest window, [800,000, 801,600), is cut in its middle.
    std::vector<float> loud(900'000);
    // The sine repeats about every 126 samples, so a window of 1,600 covers more than twelve
    // periods and all loud windows have nearly the same energy.
    for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    // The silent stretch is exactly one window long, which leaves one best place: 800,000 + 800 =
    // 800,800. The 99,200 samples after the cut fit in a last chunk.
    std::fill(loud.begin() + 800'000, loud.begin() + 801'600, 0.0f);
    EXPECT_EQ(transcribe::split_points(loud), (V{0, 800'800, 900'000}));
}

TEST(Downsample, PiecesGiveTheSameSamplesAsTheWhole) {
    // 1001 = 3 * 333 + 2, so the input ends inside a group and the streamed form must deal with a
    // remainder.
    std::vector<std::array<float, 2>> frames(1001);
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i] = {std::sin(0.37f * float(i)), std::cos(0.11f * float(i)) * 0.3f};
    const auto whole = transcribe::downsample(frames);
    // Apart from 333, no size here is a multiple of three, so groups straddle pushes and the
    // downsampler has to carry a partial group from one push to the next.
    for (const std::size_t piece : {1u, 2u, 4u, 5u, 333u, 1000u}) {
        transcribe::Downsampler d;
        std::vector<float> out;
        for (std::size_t i = 0; i < frames.size(); i += piece)
            d.push(std::span(frames).subspan(i, std::min(piece, frames.size() - i)), out);
        // The last two frames never fill a group, so their sample can come out only here; 333 full
        // groups and this one make 334 samples.
        d.finish(out);
        // The comparison is exact, not within a tolerance, so the streamed sums must round just as
        // the whole-input sums do.
        EXPECT_EQ(out, whole) << "pieces of " << piece;
    }
}

TEST(Chunker, StreamedPiecesAreCutWhereTheWholeInputIs) {
    // Speech-like loudness with quiet gaps at uneven places.
    std::vector<float> input(3'100'000);
    // One block of 7,919 samples in five is quiet, so gaps recur every 39,595 samples and a search
    // range of 128,000 holds several candidates. The modulo keeps the sine's argument small enough
    // for float.
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = (i / 7'919) % 5 == 0 ? 0.001f : 0.4f * std::sin(0.01f * float(i % 10'007));
    const auto cuts = transcribe::split_points(input);
    // At most 880,000 samples fit a chunk, so 3,100,000 need at least four chunks, which makes
    // five or more entries with both ends counted.
    ASSERT_GT(cuts.size(), 4u);
    // The sizes are one shorter than a search window, one shorter than a chunk, and the whole
    // input in a single push.
    for (const std::size_t piece : {1'000u, 160'000u, 3'100'000u}) {
        // Built in the same form as the result of split_points: a leading 0, then the end of each
        // chunk as the sink receives it.
        std::vector<std::size_t> got{0};
        transcribe::Chunker chunker(transcribe::kPlatformChunk, transcribe::kPlatformSearchFrom,
                                    [&](std::span<const float> chunk, std::size_t start) -> util::Status {
                                        // Each chunk must begin where the previous one ended,
                                        // which rules out gaps, overlaps and chunks out of order.
                                        EXPECT_EQ(start, got.back());
                                        EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), input.begin() + std::ptrdiff_t(start)));
                                        got.push_back(start + chunk.size());
                                        return {};
                                    });
        for (std::size_t i = 0; i < input.size(); i += piece)
            ASSERT_TRUE(chunker.push(std::span(input).subspan(i, std::min(piece, input.size() - i))));
        // The end of the input becomes known only here, so the remaining samples reach the sink
        // from this call and add the last entry to got.
        ASSERT_TRUE(chunker.finish());
        EXPECT_EQ(got, cuts) << "pieces of " << piece;
    }
    // A sink's error ends the input.
    transcribe::Chunker failing(transcribe::kPlatformChunk, transcribe::kPlatformSearchFrom,
                                [](std::span<const float>, std::size_t) -> util::Status { return util::fail("full"); });
    // Exactly one full chunk may still be the whole input, so nothing is handed to the sink yet
    // and even this failing sink lets the push succeed.
    ASSERT_TRUE(failing.push(std::vector<float>(transcribe::kPlatformChunk, 0.0f)));
    // One more sample proves that a cut is needed; the sink runs inside this push, and its error
    // comes back as the push's own result.
    auto r = failing.push(std::vector<float>(1, 0.0f));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "full");
}

TEST(EngineNames, ParseAndLabel) {
    struct Case {
        const char* text;
        std::optional<Engine> engine;
    };
    // The "whisper-" prefix is optional for the three model names but refused before "apple".
    // Matching is exact: another letter case or a trailing space gives no engine.
    const Case cases[] = {
        {"apple", Engine::platform()},
        {"base", Engine{0}},
        {"whisper-base", Engine{0}},
        {"small", Engine{1}},
        {"whisper-small", Engine{1}},
        {"medium", Engine{2}},
        {"whisper-medium", Engine{2}},
        {"whisper-apple", std::nullopt},
        {"whisper-", std::nullopt},
        {"Apple", std::nullopt},
        {"Medium", std::nullopt},
        {"medium ", std::nullopt},
        {"whisper-large", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Engine::parse(c.text), c.engine) << '"' << c.text << '"';

    // Codes 0 to 2 select the Whisper models; 255 stands apart from them for the platform engine,
    // which is why that one has no model().
    EXPECT_EQ(Engine::platform().code, 255);
    EXPECT_EQ(Engine::platform().label(), "PocketSphinx");
    EXPECT_EQ(Engine{0}.label(), "Whisper base");
    EXPECT_EQ(Engine{1}.label(), "Whisper small");
    EXPECT_EQ(Engine{2}.label(), "Whisper medium");
    EXPECT_EQ(Engine{2}.model(), whisper::Model::Medium);
    EXPECT_FALSE(Engine::platform().model());
}

TEST(ChunkFile, HeaderAndSamples) {
    test_support::TempDir dir;
    const fs::path p = dir.path() / "chunk0.wav";
    // -2.0 is out of range and must be clamped to -1.0. The others show the scaling by 32767 and
    // the truncation: 0.5 gives 16383.5, stored as 16383, and -0.99999 gives about -32766.7,
    // stored as -32766.
    ASSERT_TRUE(transcribe::write_chunk(p, std::vector<float>{-2.0f, 0.5f, 1.0f, -0.99999f}).has_value());
    const std::string b = slurp(p);
    ASSERT_EQ(b.size(), 44u + 8u);
    // Assembles little-endian bytes by hand, so the check does not depend on the host's byte
    // order. The uint8_t cast stops a negative char from spreading its sign into the higher bytes.
    auto u32 = [&](std::size_t at) {
        return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
               uint32_t(uint8_t(b[at + 3])) << 24;
    };
    auto u16 = [&](std::size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); };
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 52 - 8 = 44.
    EXPECT_EQ(u32(4), 36u + 8u);
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u16(20), 1u);
    EXPECT_EQ(u16(22), 1u);
    EXPECT_EQ(u32(24), 16000u);
    // Bytes per second: 16,000 samples of one channel at 2 bytes each.
    EXPECT_EQ(u32(28), 32000u);
    EXPECT_EQ(u16(32), 2u);
    EXPECT_EQ(u16(34), 16u);
    EXPECT_EQ(b.substr(36, 4), "data");
    EXPECT_EQ(u32(40), 8u);
    EXPECT_EQ(int16_t(u16(44)), -32767);
    EXPECT_EQ(int16_t(u16(46)), 16383);
    EXPECT_EQ(int16_t(u16(48)), 32767);
    EXPECT_EQ(int16_t(u16(50)), -32766);  // truncated toward zero
}

// Packages made by hand: recording/meta.json and WAV tracks, nothing else.
class TranscribePackage : public ::testing::Test {
protected:
    void SetUp() override {
        pkg_ = home_.path() / "p.vellamor";
        fs::create_directories(pkg_ / "recording");
        old_ = R"([{"start": 1.0, "end": 2.0, "text": "old"}])";
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the test body runs. The recording folder has to exist by then.
        std::ofstream(transcribe::transcript_path(pkg_)) << old_;
        // Downloads, if any were tried, could not reach anything.
        ::setenv("VELLAMOR_MODEL_URL", "http://example.invalid", 1);
    }
    // The environment is shared by all tests of the process, so the variable must not outlive this
    // one.
    void TearDown() override { ::unsetenv("VELLAMOR_MODEL_URL"); }

    // A 1 s track: silence, or a 440 Hz tone at half scale.
    project::recording::AudioTrack track(const std::string& file, bool loud) {
        std::vector<std::array<float, 2>> frames(48000);
        if (loud)
            for (std::size_t i = 0; i < frames.size(); ++i)
                frames[i][0] = frames[i][1] = 0.5f * std::sin(2 * 3.14159265f * 440 * static_cast<float>(i) / 48000);
        // EXPECT is used because ASSERT macros need a function that returns void; after a failed
        // write the test goes on and the track entry is still returned.
        EXPECT_TRUE(app::player::write_wav(pkg_ / "recording" / file, frames).has_value());
        return {file, 0};
    }
    void write_meta(std::optional<project::recording::AudioTrack> mic,
                    std::optional<project::recording::AudioTrack> system) {
        project::recording::RecordingMeta meta;
        meta.version = 1;
        meta.duration_ms = 1000;
        meta.screen = {"screen.mov", 64, 64, 30, 0};
        meta.mic = std::move(mic);
        meta.system_audio = std::move(system);
        // A failure here leaves only this helper; the calling test continues with the metadata
        // that was there before.
        ASSERT_TRUE(project::write_json(pkg_ / "recording" / "meta.json", meta).has_value());
    }
    std::string transcript() const { return slurp(transcribe::transcript_path(pkg_)); }

    test_support::TempHome home_;
    fs::path pkg_;
    std::string old_;
    whisper::Progress progress_;
};

TEST_F(TranscribePackage, MicrophoneBeforeSystemSound) {
    // A silent microphone beside a loud system track: the silent one is used,
    // so there is nothing to recognise and nothing to download.
    write_meta(track("mic.wav", false), track("system.wav", true));
    auto n = transcribe::transcribe_package(pkg_, Engine{0}, progress_);
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(n.has_value()) << n.error().joined();
    EXPECT_EQ(*n, 0u);
    // The seeded text is gone, so finding no words still counts as success and replaces the
    // transcript.
    EXPECT_EQ(transcript(), "[]");
    EXPECT_FALSE(fs::exists(whisper::models_dir()));
}

TEST_F(TranscribePackage, SilentPackageWritesAnEmptyList) {
    write_meta(std::nullopt, track("system.wav", false));
    auto n = transcribe::transcribe_package(pkg_, Engine::platform(), progress_);
    ASSERT_TRUE(n.has_value()) << n.error().joined();
    EXPECT_EQ(*n, 0u);
    EXPECT_EQ(transcript(), "[]");
}

TEST_F(TranscribePackage, FailuresKeepTheOldTranscript) {
    struct Case {
        std::optional<bool> mic_loud;  // none: no microphone track
        bool system;
        Engine engine;
        const char* message;
    };
    // The microphone is loud in the last two cases because silence would succeed without a model.
    // Code 7 can be built as an Engine but matches neither a Whisper model nor the platform's 255.
    const Case cases[] = {
        {std::nullopt, false, Engine{0}, "this recording has no audio to transcribe"},
        {true, false, Engine{1}, "couldn't download the Whisper small model: "},
        {true, false, Engine{7}, "unknown engine 7"},
    };
    for (const auto& c : cases) {
        write_meta(c.mic_loud ? std::optional(track("mic.wav", *c.mic_loud)) : std::nullopt,
                   c.system ? std::optional(track("system.wav", true)) : std::nullopt);
        auto n = transcribe::transcribe_package(pkg_, c.engine, progress_);
        ASSERT_FALSE(n.has_value()) << c.message;
        // Only the beginning is compared, since the download error continues with a cause that
        // depends on the network.
        EXPECT_TRUE(n.error().joined().starts_with(c.message)) << n.error().joined();
        EXPECT_EQ(transcript(), old_);
    }
    // A track whose file is missing: the reader's error.
    write_meta(project::recording::AudioTrack{"gone.wav", 0}, std::nullopt);
    auto n = transcribe::transcribe_package(pkg_, Engine{0}, progress_);
    ASSERT_FALSE(n.has_value());
    EXPECT_NE(n.error().joined().find("gone.wav"), std::string::npos) << n.error().joined();
    EXPECT_EQ(transcript(), old_);
}

// Ten hours of silent microphone, made cheaply (six minutes of FLAC copied a
// hundred times into one Matroska file), transcribed by the command line in
// an address space of 1 GB: the track streams through in bounded memory.
// The run's time is kept as a test property (well under a minute expected).
TEST_F(TranscribePackage, TenSilentHoursFitInBoundedMemory) {
    const fs::path piece = home_.path() / "piece.flac";
    // Source frames and FLAC blocks both hold 65,535 samples, the largest block FLAC allows, so
    // six minutes take only 264 packets.
    ASSERT_EQ(test_support::run_command({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "anullsrc=r=48000:cl=mono:n=65535", "-t", "360", "-c:a", "flac",
                                         "-compression_level", "0", "-frame_size", "65535", piece.string()})
                  .first,
              0);
    const fs::path list = home_.path() / "pieces.txt";
    {
        // The enclosing block closes the stream, so the list is complete on disk before ffmpeg
        // reads it.
        std::ofstream out(list);
        for (int i = 0; i < 100; ++i) out << "file '" << piece.string() << "'\n";
    }
    // "-c copy" joins the packets without encoding them again, and "-safe 0" lets the list name
    // absolute paths.
    ASSERT_EQ(test_support::run_command({"ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                                         list.string(), "-c", "copy", (pkg_ / "recording" / "mic.mka").string()})
                  .first,
              0);
    project::recording::RecordingMeta meta;
    meta.version = 1;
    // 100 pieces of 360 s are 36,000 s; write_meta is not used because it fixes the duration at
    // one second.
    meta.duration_ms = 36'000'000;
    meta.screen = {"screen.mov", 64, 64, 30, 0};
    meta.mic = project::recording::AudioTrack{"mic.mka", 0};
    ASSERT_TRUE(project::write_json(pkg_ / "recording" / "meta.json", meta).has_value());

#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves terabytes of address space, more than the limit allows";
#endif
    const auto start = std::chrono::steady_clock::now();
    // The limit is in units of 1,024 bytes, so 1,048,576 is 1 GiB, while ten hours of mono float
    // samples at 16 kHz alone would take about 2.3 GB. exec keeps the limit and makes the
    // program's exit code the shell's; passing the paths as $0 and $1 avoids quoting them.
    const auto [rc, out] = test_support::run_command(
        {"/bin/sh", "-c", "ulimit -v 1048576 && exec \"$0\" transcribe \"$1\" --engine apple", VELLAMOR_BINARY,
         pkg_.string()});
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("seconds", std::to_string(secs));
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out.substr(0, 8), "0 words ") << out;
    EXPECT_EQ(transcript(), "[]");
}

TEST(TranscriptPath, InsideTheRecordingFolder) {
    EXPECT_EQ(transcribe::transcript_path("/x/My.vellamor"), fs::path("/x/My.vellamor/recording/transcript.json"));
}

}  // namespace
