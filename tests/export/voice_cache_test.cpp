/*
 * Exercises the cache of cleaned voice tracks: cleaned takes samples with a package, a source name
 * and a track number, and either reads a stored file back or cleans the samples and stores the
 * result. A cache is used when it is newer than the source and of the right size, so the tests set
 * file times by hand, and the order of those calls matters. Planted files hold one constant value,
 * which gives away whether they were read. The last test runs the fallback filter directly.
 */
#include "export/voice_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

#include "media/wav.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace audio = export_::audio;
using media::StereoFrames;

// The input at index 100 is only about 0.004, far from the 0.123 in planted caches, so the tests
// can tell cleaned samples from planted ones there.
StereoFrames voice_like(std::size_t n) {
    StereoFrames s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float v = 0.2f * float(std::sin(double(i) * 0.07) * std::sin(double(i) * 0.0003));
        s[i] = {v, v};
    }
    return s;
}

// A package with recording/<name> present (its content does not matter to
// the cache; only its time stamp does).
struct Pkg {
    test_support::TempDir dir;
    explicit Pkg(const std::string& name = "mic.m4a") {
        fs::create_directories(dir.path() / "recording");
        std::ofstream(dir.path() / "recording" / name) << "source";
    }
    fs::path cache(const std::string& name) const { return dir.path() / "cache" / name; }
};

// Raw stereo floats without a header, the layout of a cache file, so each frame takes 8 bytes.
void write_floats(const fs::path& p, std::size_t frames, float v) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    for (std::size_t i = 0; i < frames * 2; ++i) f.write(reinterpret_cast<const char*>(&v), 4);
}

// Times in the future put files in a clear order without waiting between writes.
void set_age(const fs::path& p, int seconds_from_now) {
    fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::seconds(seconds_from_now));
}

TEST(VoiceCache, CacheNameAndPlainNames) {
    const fs::path pkg = "/p.vellamor";
    EXPECT_EQ(audio::voice_cache_path(pkg, "mic.m4a", 0), pkg / "cache" / "voice-v2-mic.m4a-0.f32");
    EXPECT_EQ(audio::voice_cache_path(pkg, "screen.mov", 1), pkg / "cache" / "voice-v2-screen.mov-1.f32");
    for (const char* bad : {"", ".", "..", "../mic.m4a", "a/b.m4a", "/etc/passwd"})
        EXPECT_FALSE(audio::voice_cache_path(pkg, bad, 0)) << bad;
}

TEST(VoiceCache, EmptyTrackGivesEmptyCache) {
    Pkg pkg;
    EXPECT_TRUE(audio::cleaned(pkg.dir.path(), "mic.m4a", 0, {}).empty());
    const auto c = pkg.cache("voice-v2-mic.m4a-0.f32");
    ASSERT_TRUE(fs::exists(c));
    // An empty result is stored too, as 0 frames x 8 bytes.
    EXPECT_EQ(fs::file_size(c), 0u);
}

TEST(VoiceCache, ValidCacheIsReadStaleCacheRebuilt) {
    Pkg pkg;
    const auto c = pkg.cache("voice-v2-mic.m4a-0.f32");
    const auto in = voice_like(4800);

    // A cache newer than the source with the right size is used as it is.
    write_floats(c, in.size(), 0.123f);
    set_age(c, 10);
    auto out = audio::cleaned(pkg.dir.path(), "mic.m4a", 0, in);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(out[100][0], 0.123f);

    // A source modified after the cache makes it stale: cleaned again, replaced.
    set_age(pkg.dir.path() / "recording" / "mic.m4a", 20);
    out = audio::cleaned(pkg.dir.path(), "mic.m4a", 0, in);
    ASSERT_EQ(out.size(), in.size());
    EXPECT_NE(out[100][0], 0.123f);
    EXPECT_EQ(fs::file_size(c), in.size() * 8);
    // ... and what was cached reads back identically.
    set_age(c, 30);
    EXPECT_EQ(audio::cleaned(pkg.dir.path(), "mic.m4a", 0, in), out);

    // A cache of another length is ignored and rewritten.
    const auto longer = voice_like(7200);
    // The cache is still newer than the source, so its size alone rejects it: 38400 bytes against
    // 7200 x 8 = 57600.
    const auto l = audio::cleaned(pkg.dir.path(), "mic.m4a", 0, longer);
    EXPECT_EQ(l.size(), 7200u);
    EXPECT_EQ(fs::file_size(c), 7200u * 8);
}

// Cleanup has to match the whole source name between version and track: the x-mic.m4a file also
// ends in mic.m4a-0.f32 and must survive, as must track 1 of the same source.
TEST(VoiceCache, VersionChangeRemovesOlderVersionsOfThatSourceOnly) {
    Pkg pkg;
    write_floats(pkg.cache("voice-v1-mic.m4a-0.f32"), 10, 0.5f);
    write_floats(pkg.cache("voice-v1-mic.m4a-1.f32"), 10, 0.5f);
    write_floats(pkg.cache("voice-v1-x-mic.m4a-0.f32"), 10, 0.5f);  // another source's cache
    audio::cleaned(pkg.dir.path(), "mic.m4a", 0, voice_like(2400));
    EXPECT_TRUE(fs::exists(pkg.cache("voice-v2-mic.m4a-0.f32")));
    EXPECT_FALSE(fs::exists(pkg.cache("voice-v1-mic.m4a-0.f32")));
    EXPECT_TRUE(fs::exists(pkg.cache("voice-v1-mic.m4a-1.f32")));
    EXPECT_TRUE(fs::exists(pkg.cache("voice-v1-x-mic.m4a-0.f32")));
}

TEST(VoiceCache, NamesThatLeaveTheFolderAreNeverCached) {
    Pkg pkg;
    fs::create_directories(pkg.dir.path() / "recording" / "sub");
    const auto in = voice_like(2400);
    // Such a name costs the caller only the cache; the samples still come back at full length.
    for (const char* name : {"../mic.m4a", "sub/mic.m4a"}) {
        const auto out = audio::cleaned(pkg.dir.path(), name, 0, in);
        EXPECT_EQ(out.size(), in.size());
    }
    EXPECT_FALSE(fs::exists(pkg.dir.path() / "cache"));
    EXPECT_FALSE(fs::exists(pkg.dir.path() / "voice-v2-mic.m4a-0.f32"));
}

TEST(VoiceCache, ACacheFolderLeadingOutIsNeitherReadNorWritten) {
    test_support::TempDir outside;
    const auto in = voice_like(4800);
    // A planted cache outside, newer than the source and of the right size.
    write_floats(outside.path() / "voice-v2-mic.m4a-0.f32", in.size(), 0.123f);
    // If the cleanup of older versions followed the link, this file would vanish and the list of
    // names below would come up short.
    write_floats(outside.path() / "voice-v1-mic.m4a-0.f32", 10, 0.5f);
    set_age(outside.path() / "voice-v2-mic.m4a-0.f32", 10);
    for (bool as_folder : {true, false}) {
        Pkg pkg;
        if (as_folder) {
            fs::create_directory_symlink(outside.path(), pkg.dir.path() / "cache");
        } else {
            fs::create_directories(pkg.dir.path() / "cache");
            fs::create_symlink(outside.path() / "voice-v2-mic.m4a-0.f32", pkg.cache("voice-v2-mic.m4a-0.f32"));
        }
        const auto out = audio::cleaned(pkg.dir.path(), "mic.m4a", 0, in);
        ASSERT_EQ(out.size(), in.size());
        EXPECT_NE(out[100][0], 0.123f) << as_folder;  // cleaned afresh, not read through the link
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(outside.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"voice-v1-mic.m4a-0.f32", "voice-v2-mic.m4a-0.f32"}));
        EXPECT_EQ(fs::file_size(outside.path() / "voice-v2-mic.m4a-0.f32"), in.size() * 8);
    }
}

// Several mixes cleaning the same source at once: a reader never finds a
// cache file of the wrong size, and no temporary file is left behind.
TEST(VoiceCache, ConcurrentWritersNeverPublishHalfAFile) {
    Pkg pkg;
    const auto c = pkg.cache("voice-v2-mic.m4a-0.f32");
    const auto in = voice_like(48000 * 3);
    const auto expect = in.size() * 8;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, seen{0};
    std::thread reader([&] {
        while (!done) {
            std::error_code ec;
            // The error_code form does not throw while the file is still absent, as it is until
            // the first writer finishes.
            const auto size = fs::file_size(c, ec);
            if (!ec) {
                ++seen;
                if (size != expect) ++bad;
            }
        }
    });
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> writers;
        for (int w = 0; w < 4; ++w)
            writers.emplace_back([&] {
                // Every round rebuilds: the source is always newer than the cache.
                const auto out = audio::cleaned(pkg.dir.path(), "mic.m4a", 0, in);
                EXPECT_EQ(out.size(), in.size());
            });
        for (auto& t : writers) t.join();
        // With the writers joined, this moves the source ahead of the cache just written, so the
        // next round cannot simply read it.
        set_age(pkg.dir.path() / "recording" / "mic.m4a", 100 + round);
    }
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    // Without one successful look at the file, a count of zero bad sizes would prove nothing.
    EXPECT_GT(seen.load(), 0);
    for (const auto& e : fs::directory_iterator(pkg.dir.path() / "cache"))
        EXPECT_EQ(e.path().extension(), ".f32") << e.path();
}

TEST(VoiceCache, FallbackRemovesDcAndGatesNoise) {
    StereoFrames dc(48000, {0.5f, 0.5f});
    audio::high_pass_gate(dc);
    // The last frame is checked, because a high-pass filter needs time to settle after the jump to
    // 0.5.
    EXPECT_LT(std::abs(dc[47999][0]), 1e-3f);
    // Quiet hiss is pulled down towards 5 % by the gate.
    StereoFrames hiss(48000);
    // The sign flips each frame, so there is no offset for the high-pass to remove and the drop
    // has to come from the gate. The bound is 0.0002, looser than 5 % of the input.
    for (std::size_t i = 0; i < hiss.size(); ++i) hiss[i] = {(i % 2 ? 1e-3f : -1e-3f), 0.0f};
    audio::high_pass_gate(hiss);
    EXPECT_LT(std::abs(hiss[47999][0]), 1e-3f * 0.2f);
}

}  // namespace
