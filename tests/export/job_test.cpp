// End-to-end exports of a small synthetic recording through the headless GPU.
#include "export/job.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "engine/timemap.h"
#include "export/audio.h"
#include "media/media_tools.h"
#include "project/package.h"
#include "render/gpu.h"
#include "synth/synth.h"
#include "test_support/temp_dir.h"
#include "test_support/files.h"

namespace {

namespace fs = std::filesystem;
using export_::Codec;
using export_::ExportFormat;

// ffprobe's view of one stream.
std::map<std::string, std::string> probe(const fs::path& file, const char* select) {
    auto [rc, out] = mediatest::run({"ffprobe", "-v", "error", "-select_streams", select, "-show_entries",
                                     "stream=codec_name,profile,width,height,r_frame_rate,duration,nb_frames,"
                                     "color_primaries,color_transfer,color_space,channels,sample_rate",
                                     "-of", "default=nw=1", file.string()});
    std::map<std::string, std::string> m;
    // An empty map means that ffprobe failed or found no such stream. The tests without sound rely
    // on the second meaning, after expect_video has shown that the file can be read.
    if (rc != 0) return m;
    std::size_t p = 0;
    while (p < out.size()) {
        auto e = out.find('\n', p);
        if (e == std::string::npos) e = out.size();
        auto line = out.substr(p, e - p);
        if (auto eq = line.find('='); eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
        p = e + 1;
    }
    return m;
}

// Fixture that builds one synthetic package for the whole suite, 640 by 400 and 2 s long with a
// tone as its system sound. All tests share it, so a test may change its own Job but not the
// package on disk. Outputs go to out_, which is new for each test. Without a GPU the suite setup
// returns early and leaves package_ null, and SetUp then skips each test before its body can use
// the pointer.
class ExportJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto gpu = render::gpu::Gpu::headless();
        if (!gpu) {
            no_gpu_ = gpu.error().joined();
            return;
        }
        dir_ = new test_support::TempDir();
        const fs::path pkg = dir_->path() / "Demo.vellamor";
        auto w = synth::write_package(pkg, 640, 400, 2.0);
        ASSERT_TRUE(w) << w.error().joined();
        auto tone = synth::add_tone(pkg, 440);  // the recording's system sound
        ASSERT_TRUE(tone) << tone.error().joined();
        package_ = new fs::path(pkg);
    }
    static void TearDownTestSuite() {
        delete package_;
        delete dir_;
        package_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!no_gpu_.empty()) GTEST_SKIP() << "no EGL GPU device: " << no_gpu_;
    }

    export_::Job job(ExportFormat format, Codec codec, const std::string& name, uint32_t fps = 15) {
        export_::ExportSettings s;
        s.format = format;
        s.codec = codec;
        s.height = 360;
        s.fps = fps;
        auto j = export_::job_for_package(*package_, s, out_.path() / name);
        EXPECT_TRUE(j) << j.error().joined();
        // A short credit keeps the runs small.
        j->project.style.credit = false;
        return std::move(*j);
    }

    // Runs the export, checking that progress climbs from 0 to 1 in every pass.
    util::Result<export_::Stats> run(const export_::Job& j, int passes = 1) {
        // Progress must hit exactly 0.0 and exactly 1.0 once per pass, so a two-pass run may look
        // like 0, 0.5, 1, 0, 0.5, 1. The values are checked only when the export succeeds, since a
        // failed one may stop anywhere.
        std::vector<double> seen;
        std::atomic<bool> cancel{false};
        auto r = export_::run(j, [&](double p) { seen.push_back(p); }, cancel);
        if (r) {
            int starts = 0, ends = 0;
            for (std::size_t i = 0; i < seen.size(); ++i) {
                if (seen[i] == 0.0) ++starts;
                if (seen[i] == 1.0) ++ends;
                EXPECT_GE(seen[i], 0.0);
                EXPECT_LE(seen[i], 1.0);
                // A fall is accepted only right after 1.0, where the next pass begins.
                if (i > 0 && seen[i - 1] != 1.0) {
                    EXPECT_GE(seen[i], seen[i - 1]);
                }
            }
            EXPECT_EQ(starts, passes);
            EXPECT_EQ(ends, passes);
            EXPECT_EQ(seen.front(), 0.0);
            EXPECT_EQ(seen.back(), 1.0);
        }
        return r;
    }

    void expect_video(const fs::path& file, const export_::Stats& st, const char* codec, uint32_t fps) {
        auto v = probe(file, "v:0");
        EXPECT_EQ(v["codec_name"], codec);
        EXPECT_EQ(v["width"], std::to_string(st.width));
        EXPECT_EQ(v["height"], "360");
        EXPECT_EQ(v["r_frame_rate"], fmt::format("{}/1", fps));
        EXPECT_EQ(v["color_primaries"], "bt709");
        // iec61966-2-1 is ffprobe's name for the sRGB transfer curve, expected here together with
        // bt709 primaries and matrix.
        EXPECT_EQ(v["color_transfer"], "iec61966-2-1");
        EXPECT_EQ(v["color_space"], "bt709");
        // A missing duration becomes 0, so that the check fails instead of stod throwing. The
        // margin is one frame plus 1 ms, about 0.068 s at 15 fps.
        EXPECT_NEAR(std::stod(v["duration"].empty() ? "0" : v["duration"]), st.video_seconds, 1.0 / fps + 1e-3);
        EXPECT_EQ(st.height, 360u);
        EXPECT_EQ(st.frames, export_::frame_count(st.video_seconds * 1000, fps));
        EXPECT_EQ(st.bytes, fs::file_size(file));
    }

    // Asks the mixer itself whether this job yields audio, so that a test can confirm its premise
    // before the export. Edits to the job's project or recording must come before the call.
    bool has_sound(const export_::Job& j) {
        const auto tm = engine::timemap::for_project(j.project, j.recording.meta.duration_ms);
        return export_::audio::mix_unmastered(j.project, j.recording, j.package, tm).has_value();
    }

    static inline std::string no_gpu_;
    static inline test_support::TempDir* dir_ = nullptr;
    static inline fs::path* package_ = nullptr;
    test_support::TempDir out_;
};

TEST_F(ExportJob, Mp4H264WithSound) {
    auto j = job(ExportFormat::Mp4, Codec::H264, "out.mp4");
    ASSERT_TRUE(has_sound(j));
    auto st = run(j);
    ASSERT_TRUE(st) << st.error().joined();
    expect_video(j.output, *st, "h264", 15);
    EXPECT_NEAR(st->video_seconds, 2.0, 0.5);
    auto a = probe(j.output, "a:0");
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["channels"], "2");
    EXPECT_EQ(a["sample_rate"], "48000");
    EXPECT_FALSE(st->missed_target_mb);
}

TEST_F(ExportJob, Mp4HevcWithoutSound) {
    auto j = job(ExportFormat::Mp4, Codec::Hevc, "out.mp4", 30);
    auto& a = j.project.style.audio;
    // Every source must go: the generated sounds here and the recorded tracks below. One left over
    // could bring back an audio stream.
    a.click_sounds = a.key_sounds = a.zoom_whoosh = false;
    j.recording.meta.system_audio.reset();
    j.recording.meta.mic.reset();
    ASSERT_FALSE(has_sound(j));
    auto st = run(j);
    ASSERT_TRUE(st) << st.error().joined();
    expect_video(j.output, *st, "hevc", 30);
    EXPECT_TRUE(probe(j.output, "a:0").empty());
}

TEST_F(ExportJob, MovProres4444) {
    auto j = job(ExportFormat::Mp4, Codec::Prores, "out.mov");
    j.settings.target_mb = 1;  // ignored by ProRes: one pass
    // run expects a single climb of progress here, which is what shows that no second pass was
    // made.
    auto st = run(j);
    ASSERT_TRUE(st) << st.error().joined();
    expect_video(j.output, *st, "prores", 15);
    EXPECT_EQ(probe(j.output, "v:0")["profile"], "4444");
    EXPECT_EQ(probe(j.output, "a:0")["codec_name"], "aac");
}

TEST_F(ExportJob, SyntheticScreenWithoutPackage) {
    auto j = job(ExportFormat::Mp4, Codec::H264, "synthetic.mp4");
    // Without a package there are no recorded files to read. The recording's audio entries are
    // left in place, yet no audio stream may appear; only the generated sounds are switched off by
    // hand.
    j.package.reset();
    auto& a = j.project.style.audio;
    a.click_sounds = a.key_sounds = a.zoom_whoosh = false;
    auto st = run(j);
    ASSERT_TRUE(st) << st.error().joined();
    expect_video(j.output, *st, "h264", 15);
    EXPECT_TRUE(probe(j.output, "a:0").empty());
}

TEST_F(ExportJob, MissedTargetIsReported) {
    // A target of 0 MB cannot be met: two passes, and the result says so.
    auto j = job(ExportFormat::Mp4, Codec::H264, "small.mp4");
    j.settings.target_mb = 0;
    auto st = run(j, 2);
    ASSERT_TRUE(st) << st.error().joined();
    // The 0 is a value inside the optional, distinct from the empty optional of a run that missed
    // nothing, so a test of the number alone would overlook it.
    EXPECT_EQ(st->missed_target_mb, std::optional<uint32_t>(0));
    EXPECT_TRUE(export_::target_note(*st));
}

TEST_F(ExportJob, GifWithDelaysAndTables) {
    auto j = job(ExportFormat::Gif, Codec::H264, "out.gif", 10);
    auto st = run(j);
    ASSERT_TRUE(st) << st.error().joined();
    // frames counts the video's frames, not the stored images, which can be fewer because
    // unchanged frames are folded.
    EXPECT_EQ(st->frames, export_::frame_count(st->video_seconds * 1000, 10));
    int err = 0;
    GifFileType* g = DGifOpenFileName(j.output.c_str(), &err);
    ASSERT_TRUE(g);
    ASSERT_EQ(DGifSlurp(g), GIF_OK);
    EXPECT_EQ(uint32_t(g->SWidth), st->width);
    EXPECT_EQ(g->SHeight, 360);
    EXPECT_EQ(g->SColorMap, nullptr);
    ASSERT_GE(g->ImageCount, 2);
    // The loop block comes before the first image.
    const SavedImage& first = g->SavedImages[0];
    bool loop = false;
    // Stopping one short keeps the i + 1 access in range, because the repeat count sits in the
    // block after the name.
    for (int i = 0; i + 1 < first.ExtensionBlockCount; ++i)
        if (first.ExtensionBlocks[i].Function == APPLICATION_EXT_FUNC_CODE &&
            std::memcmp(first.ExtensionBlocks[i].Bytes, "NETSCAPE2.0", 11) == 0)
            loop = first.ExtensionBlocks[i + 1].Bytes[1] == 0 && first.ExtensionBlocks[i + 1].Bytes[2] == 0;
    EXPECT_TRUE(loop);
    EXPECT_EQ(first.ImageDesc.Width, g->SWidth);  // the first frame is whole
    int total = 0;
    bool partial = false;
    for (int i = 0; i < g->ImageCount; ++i) {
        GraphicsControlBlock gcb{};
        ASSERT_EQ(DGifSavedExtensionToGCB(g, i, &gcb), GIF_OK);
        EXPECT_EQ(gcb.TransparentColor, 255);
        EXPECT_EQ(gcb.DisposalMode, DISPOSE_DO_NOT);
        // At 10 fps a frame lasts 10 hundredths, so the minimum of 2 does not stretch the total
        // that is compared below.
        EXPECT_GE(gcb.DelayTime, 2);
        total += gcb.DelayTime;
        const auto& d = g->SavedImages[i].ImageDesc;
        ASSERT_TRUE(d.ColorMap);  // a table per frame
        EXPECT_EQ(d.ColorMap->ColorCount, 256);
        if (d.Width < g->SWidth || d.Height < g->SHeight) partial = true;
    }
    EXPECT_TRUE(partial);  // only changed tiles are stored
    // The delays add up to the video's length (10 fps: 10 cs per frame).
    EXPECT_NEAR(total, st->video_seconds * 100, 10);
    DGifCloseFile(g, &err);
}

using test_support::names_in;

using test_support::slurp;

TEST_F(ExportJob, CancelOrFailureLeavesTheEarlierFileAndNoTemporary) {
    const std::string earlier = "an earlier export that must survive";
    for (auto [format, codec, name] : {std::tuple{ExportFormat::Mp4, Codec::H264, "c.mp4"},
                                       std::tuple{ExportFormat::Mp4, Codec::Prores, "c.mov"},
                                       std::tuple{ExportFormat::Gif, Codec::H264, "c.gif"}}) {
        auto j = job(format, codec, name);
        std::atomic<bool> cancel{true};
        // Without an earlier file, then with one.
        for (bool with_earlier : {false, true}) {
            // The temporary stream closes at the end of the statement, so the text is written out
            // before the export starts.
            if (with_earlier) std::ofstream(j.output) << earlier;
            // The full directory listing is compared, so a leftover temporary file fails the test
            // just as a lost or partial output does.
            const auto expected = with_earlier ? std::vector<std::string>{name} : std::vector<std::string>{};
            // Cancelled before the start.
            cancel = true;
            auto r = export_::run(j, nullptr, cancel);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message(), "export cancelled");
            EXPECT_EQ(names_in(out_.path()), expected) << name;
            // Cancelled half-way.
            cancel = false;
            // The callback raises the flag from inside the export once progress passes 0.4, so the
            // stopping point follows the export's own progress and not the speed of the machine.
            r = export_::run(j, [&](double p) { if (p > 0.4) cancel = true; }, cancel);
            ASSERT_FALSE(r) << name;
            EXPECT_EQ(r.error().message(), "export cancelled");
            EXPECT_EQ(names_in(out_.path()), expected) << name;
            if (with_earlier) {
                EXPECT_EQ(slurp(j.output), earlier) << name;
            }
        }
        // A re-export that fails (its screen movie cannot be read) leaves the earlier file too.
        auto broken = j;
        // Only the copy is changed. The earlier file is still there from the second round of the
        // loop above, so this run has something to lose.
        broken.recording.meta.screen.file = "missing.mov";
        cancel = false;
        auto r = export_::run(broken, nullptr, cancel);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().joined().find("missing.mov"), std::string::npos) << r.error().joined();
        EXPECT_EQ(names_in(out_.path()), std::vector<std::string>{name});
        EXPECT_EQ(slurp(j.output), earlier) << name;
        // The next format uses the same directory and expects to find it empty at first.
        fs::remove(j.output);
    }
}

TEST_F(ExportJob, AFinishedExportReplacesTheEarlierFileAndKeepsItsMode) {
    auto j = job(ExportFormat::Mp4, Codec::H264, "again.mp4");
    std::ofstream(j.output) << "older";
    // With the common umask of 022 a new file would get 0644, so 0640 shows whether the mode was
    // carried over.
    fs::permissions(j.output, fs::perms(0640));
    auto st = run(j);
    ASSERT_TRUE(st) << st.error().joined();
    EXPECT_EQ(names_in(out_.path()), std::vector<std::string>{"again.mp4"});
    EXPECT_EQ(st->bytes, fs::file_size(j.output));
    EXPECT_EQ(probe(j.output, "v:0")["codec_name"], "h264");
    EXPECT_EQ(fs::status(j.output).permissions(), fs::perms(0640));
}

TEST_F(ExportJob, RefusesToOverwriteThePackage) {
    // An existing movie, the project file and a name not yet in use: the refusal depends on the
    // place, not on whether something would be overwritten.
    for (const fs::path& output : {*package_ / "recording" / "screen.mov", *package_ / "project.json",
                                   *package_ / "new.mp4"}) {
        auto j = job(ExportFormat::Mp4, Codec::H264, "x.mp4");
        j.output = output;
        // The word absent stands for a missing file, so one comparison covers both a changed file
        // and a newly created one.
        const auto before = fs::exists(output) ? slurp(output) : std::string("absent");
        std::atomic<bool> cancel{false};
        auto r = export_::run(j, nullptr, cancel);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message().find("inside the project package"), std::string::npos) << r.error().message();
        EXPECT_EQ(fs::exists(output) ? slurp(output) : std::string("absent"), before);
    }
    EXPECT_FALSE(fs::exists(*package_ / "new.mp4"));
}

}  // namespace
