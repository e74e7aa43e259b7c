/*
 * Tests the Whisper engine from the joining of text pieces into words up to the transcription of
 * samples. The fixture generates a tiny model with a helper program and lets espeak-ng speak a
 * sentence, so recognition runs without a real model. Damaged copies of that model must come back
 * as errors with a reason rather than end the process. The last tests go through
 * whisper::transcribe, which is given a model's name instead of a file, and use the progress
 * object to see which stage was reached.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "media/audio.h"
#include "test_support/run_command.h"
#include "test_support/temp_dir.h"
#include "transcribe/model_check.h"
#include "transcribe/transcribe.h"
#include "transcribe/whisper_engine.h"

namespace {

namespace fs = std::filesystem;
using whisper::Piece;

// Drops the times, so that the cases can compare words alone.
std::vector<std::string> texts(const std::vector<whisper::Word>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(w.text);
    return out;
}

TEST(MergeWords, Cases) {
    struct Case {
        std::vector<Piece> pieces;
        std::vector<std::string> words;
    };
    // A piece with a leading space starts a new word and loses that space; a piece without one is
    // appended to the word before it.
    const Case cases[] = {
        // A lone comma glues to the word before it.
        {{{0, 100, " Hello"}, {100, 150, ","}, {200, 300, " world"}}, {"Hello,", "world"}},
        // A first piece without a leading space still starts a word.
        {{{0, 100, "Hi"}, {100, 200, "ya"}}, {"Hiya"}},
        // Wholly bracketed pieces and special tokens vanish; a lone "(" stays.
        {{{0, 10, " (music)"}, {10, 20, " [BLANK_AUDIO]"}, {20, 30, "[_BEG_]"}, {30, 40, "[_TT_50]"},
          {40, 50, "  "}, {50, 60, " ("}},
         {"("}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(whisper::merge_words(c.pieces)), c.words);

    const auto w = whisper::merge_words(std::vector<Piece>{{0, 100, " Hello"}, {100, 150, ","}, {200, 300, " world"}});
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].start, 0);
    // A merged word runs from the start of its first piece to the end of its last: "Hello" ends at
    // 100, the comma moves that to 150.
    EXPECT_EQ(w[0].end, 150);
    EXPECT_EQ(w[1].start, 200);
    EXPECT_EQ(w[1].end, 300);
}

class WhisperEngine : public ::testing::Test {
protected:
    // Writes the tiny test model (options passed to the generator).
    fs::path tiny_model(const std::string& name, std::vector<std::string> options = {}) {
        const fs::path model = dir_.path() / name;
        std::vector<std::string> argv{VELLAMOR_TINY_WHISPER, model.string()};
        argv.insert(argv.end(), options.begin(), options.end());
        // A generator failure is recorded but the path is still returned, so the test then fails
        // again where it uses the model.
        EXPECT_EQ(test_support::run_command(argv).first, 0);
        return model;
    }
    std::vector<float> speech() {
        const fs::path wav = dir_.path() / "speech.wav";
        EXPECT_EQ(test_support::run_command({"espeak-ng", "-w", wav.string(), "hello world, this is a test"}).first, 0);
        auto frames = media::read_audio(wav, 0);
        EXPECT_TRUE(frames.has_value());
        // After a failed read the test is already marked as failed; the empty vector only avoids
        // reading a result without a value.
        return frames ? transcribe::downsample(*frames) : std::vector<float>{};
    }

    test_support::TempDir dir_;
};

TEST_F(WhisperEngine, TinyModelGivesWords) {
    const fs::path model = tiny_model("tiny.bin");
    // Makes sure the generated file is accepted by the model check first, so a failure further
    // down points at the transcription.
    ASSERT_TRUE(whisper::check_model_file(model).has_value());
    const auto samples = speech();
    whisper::Progress progress;
    auto words = whisper::transcribe_file(samples, model, progress);
    ASSERT_TRUE(words.has_value()) << words.error().joined();
    // A finished run leaves the progress value at 1000.
    EXPECT_EQ(progress.value.load(), 1000u);
    EXPECT_EQ(progress.phase.load(), whisper::kPhaseTranscribing);
    // The tiny model writes "<|0.00|> hb pdyf <|2.00|>": two words (one
    // glued from two pieces), in time order, the last ending at 2.00 s.
    EXPECT_EQ(texts(*words), (std::vector<std::string>{"hb", "pdyf"}));
    ASSERT_FALSE(words->empty());
    // Holds the previous word's start, not its end: starts may repeat but must not go back, and
    // overlapping words are allowed.
    double last = 0;
    for (const auto& w : *words) {
        EXPECT_LE(last, w.start);
        EXPECT_LT(w.start, w.end);
        last = w.start;
    }
    // Word times are in milliseconds, so the closing mark at 2.00 s becomes 2000.
    EXPECT_EQ(words->back().end, 2000.0);
}

TEST_F(WhisperEngine, DamagedModelsAreRefusedAndTheProcessLives) {
    const fs::path good = tiny_model("tiny.bin");
    const auto size = fs::file_size(good);
    const fs::path torn = dir_.path() / "torn.bin";
    fs::copy_file(good, torn);
    // Taking 1,000 bytes off the end leaves the header and vocabulary whole, so the damage shows
    // only among the tensors.
    fs::resize_file(torn, size - 1000);
    const fs::path cut_in_vocab = dir_.path() / "cut.bin";
    fs::copy_file(good, cut_in_vocab);
    // This cut falls earlier, inside the vocabulary, and must be reported as a different reason.
    fs::resize_file(cut_in_vocab, 70'000);
    const fs::path garbage = dir_.path() / "garbage.bin";
    std::ofstream(garbage) << "not a model at all";

    struct Case {
        fs::path file;
        const char* reason;
    };
    // Each reason is looked for anywhere in the joined message, because the loading context stands
    // in front of it.
    const Case cases[] = {
        {torn, "the file ends inside tensor"},
        {cut_in_vocab, "the file ends inside its vocabulary"},
        {tiny_model("header.bin", {"--header-only"}), "it holds no weights"},
        {tiny_model("f32.bin", {"--f32"}), "32-bit floats"},
        {garbage, "it is not a ggml model file"},
        {dir_.path() / "absent.bin", "No such file"},
    };
    const std::vector<float> samples(16000, 0.1f);
    for (const auto& c : cases) {
        whisper::Progress progress;
        auto r = whisper::transcribe_file(samples, c.file, progress);
        ASSERT_FALSE(r.has_value()) << c.file;
        const std::string msg = r.error().joined();
        EXPECT_TRUE(msg.starts_with("loading the Whisper model: ")) << msg;
        EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
        // The phase changes before the model is loaded, so it reads as transcribing even though
        // the load failed.
        EXPECT_EQ(progress.phase.load(), whisper::kPhaseTranscribing);
    }
}

TEST_F(WhisperEngine, SilenceTouchesNoModel) {
    test_support::TempHome home;
    whisper::Progress progress;
    // Values set beforehand, so that a write by the silent path would show in the checks after the
    // loop.
    progress.value = 5;
    progress.phase = 1;
    // No samples at all, and three seconds at 16 kHz so faint that they still count as silence.
    for (const auto& samples : {std::vector<float>{}, std::vector<float>(48000, 0.00009f)}) {
        auto words = whisper::transcribe(samples, whisper::Model::Base, progress);
        ASSERT_TRUE(words.has_value());
        EXPECT_TRUE(words->empty());
    }
    EXPECT_EQ(progress.value.load(), 5u);
    EXPECT_EQ(progress.phase.load(), 1u);
    EXPECT_FALSE(fs::exists(whisper::models_dir()));
}

TEST_F(WhisperEngine, FailedDownloadStaysInPhaseZero) {
    test_support::TempHome home;
    ::setenv("VELLAMOR_MODEL_URL", "http://example.invalid", 1);
    whisper::Progress progress;
    // Starts in another phase, so finding the download phase afterwards proves that transcribe set
    // it.
    progress.phase = 1;
    // At 0.2 the samples are not silence, so the call goes on to fetch the model.
    auto words = whisper::transcribe(std::vector<float>(16000, 0.2f), whisper::Model::Small, progress);
    ::unsetenv("VELLAMOR_MODEL_URL");
    ASSERT_FALSE(words.has_value());
    EXPECT_TRUE(words.error().joined().starts_with("couldn't download the Whisper small model: "));
    EXPECT_EQ(progress.phase.load(), whisper::kPhaseDownloading);
}

}  // namespace
