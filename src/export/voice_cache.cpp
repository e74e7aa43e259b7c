/*
 * Cleans voice samples and keeps the result on disk, so that a later request for the same source
 * can be answered by reading one file. `cleaned` checks the cache path, tries the file there, and
 * on a miss cleans the samples, sweeps out leftovers and publishes the new bytes. Trouble with the
 * cache falls back to freshly cleaned samples instead of an error. Freshness is judged by time and
 * size alone, so a change to the cleaning or the byte layout needs a new `kVoiceCacheVersion`, or
 * old files would still be accepted.
 */
#include "export/voice_cache.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "export/audio.h"
#include "export/isolate.h"
#include "project/package.h"
#include "project/path_names.h"

namespace export_::audio {

namespace {

namespace fs = std::filesystem;

// A temporary file left behind by a writer that died is removed by a later
// writer once it is this old; younger ones may belong to a running writer.
constexpr auto kStaleTemp = std::chrono::hours(1);

// The name becomes part of a path, so it must not be able to change the folder. "mic.wav" passes
// and "../mic.wav" fails on its slash. A NUL would cut the name short in the C calls that take
// `c_str()`.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Holds a value in every case, which is why `cleaned` dereferences it without a test.
std::optional<timespec> mtime_of(const struct stat& st) { return st.st_mtim; }

// Equal times count as not earlier, so a cache written within the same clock tick as its source is
// still used.
bool not_earlier(const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// The whole file when it has exactly `expect` bytes.
std::optional<std::string> read_exact(const fs::path& path, std::size_t expect) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // The buffer has its final size from the start; `got` marks how much of it is filled, since
    // one read may return less than was asked.
    std::string bytes(expect, '\0');
    std::size_t got = 0;
    bool ok = true;
    while (got < expect) {
        const ssize_t r = ::read(fd, bytes.data() + got, expect - got);
        if (r < 0 && errno == EINTR) continue;
        // A return of 0 here means the file ended before `expect` bytes, which is as much a miss
        // as an error.
        if (r <= 0) {
            ok = false;
            break;
        }
        got += std::size_t(r);
    }
    char extra;
    if (ok && ::read(fd, &extra, 1) != 0) ok = false;  // grew since it was measured
    ::close(fd);
    if (!ok) return std::nullopt;
    return bytes;
}

// Goes through the integer bits and shifts, so the file is the same on any byte order: 1.0f has
// the bits 0x3F800000 and is stored as 00 00 80 3F.
void put_le(char* p, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int i = 0; i < 4; ++i) p[i] = char((u >> (8 * i)) & 0xFF);
}

float get_le(const char* p) {
    uint32_t u = 0;
    // The cast to `uint8_t` comes first because a plain `char` of 0x80 may be negative, and
    // widening it would set all the higher bits.
    for (int i = 0; i < 4; ++i) u |= uint32_t(uint8_t(p[i])) << (8 * i);
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

// "voice-v<digits>-<file>-<track>.f32" (any version) for this source.
bool is_version_of(std::string_view name, std::string_view tail) {
    constexpr std::string_view head = "voice-v";
    // The extra 1 demands at least one digit and keeps head and tail from overlapping, so the
    // length computed for `digits` cannot wrap.
    if (!name.starts_with(head) || !name.ends_with(tail) || name.size() < head.size() + tail.size() + 1) return false;
    const auto digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    // The digit test tells sources with similar endings apart: for the source "b.wav", the name
    // "voice-v2-a-b.wav-0.f32" leaves "2-a" and is kept.
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes older cache versions of the source and stale temporaries of earlier
// writers; errors are ignored.
void sweep(const fs::path& dir, const fs::path& keep, std::string_view file, uint64_t track) {
    const std::string tail = fmt::format("-{}-{}.f32", file, track);
    // `stem` drops the final ".f32" and nothing else, which gives the same beginning that
    // `publish` uses for its temporary names.
    const std::string temp_head = keep.stem().string() + ".";
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    const auto now = fs::file_time_type::clock::now();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = project::utf8_lossy(it->path().filename().string());
        if (it->path() == keep) continue;
        // The version number is not compared, so a file with a higher version than the current one
        // is removed as well.
        bool remove = is_version_of(name, tail);
        if (!remove && name.starts_with(temp_head) && name.ends_with(".tmp")) {
            std::error_code tec;
            const auto t = fs::last_write_time(it->path(), tec);
            // If the age cannot be read, the file stays.
            remove = !tec && now - t > kStaleTemp;
        }
        if (remove) {
            std::error_code rec;
            fs::remove(it->path(), rec);
        }
    }
}

// Writes the bytes to a fresh temporary file of this writer and renames it
// over the cache file; gives up silently on any error.
void publish(const fs::path& cache, const std::string& bytes) {
    // The temporary lies in the cache's own folder, because a rename replaces the target in one
    // step only within a single file system.
    std::string tmpl = (cache.parent_path() / cache.stem()).string() + ".XXXXXX.tmp";
    // `mkstemps` writes the chosen characters into `tmpl`, so the later rename and unlink use the
    // real name. The 4 is the length of ".tmp".
    const int fd = ::mkstemps(tmpl.data(), 4);
    if (fd < 0) return;
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        done += std::size_t(w);
    }
    // Some file systems report a failed write as late as `close`, so its result decides too
    // whether the file may replace the cache.
    if (::close(fd) != 0) ok = false;
    if (!ok || ::rename(tmpl.c_str(), cache.c_str()) != 0) ::unlink(tmpl.c_str());
}

}  // namespace

std::optional<fs::path> voice_cache_path(const fs::path& package, std::string_view file, uint64_t track) {
    if (!plain_name(file)) return std::nullopt;
    return package / "cache" / fmt::format("voice-v{}-{}-{}.f32", kVoiceCacheVersion, file, track);
}

media::StereoFrames cleaned(const fs::path& package, std::string_view file, uint64_t track,
                            media::StereoFrames samples) {
    // The cache and its folder must stay inside the package: a link at cache/
    // would have exports read and write files elsewhere.
    auto cache = voice_cache_path(package, file, track);
    if (cache && !project::resolve_inside(package, fs::path("cache") / cache->filename())) cache.reset();
    if (!cache) {
        clean_voice(samples);
        return samples;
    }
    const fs::path source = package / "recording" / std::string(file);
    // A frame is two floats of 4 bytes, so 48000 frames take 384000 bytes.
    const std::size_t expect = samples.size() * 8;

    struct stat cst {}, sst {};
    // The size is compared before reading, so a file of the wrong length is not loaded;
    // `read_exact` then checks the length again against the open file.
    if (::stat(cache->c_str(), &cst) == 0 && ::stat(source.c_str(), &sst) == 0 && S_ISREG(cst.st_mode) &&
        not_earlier(*mtime_of(cst), *mtime_of(sst)) && std::size_t(cst.st_size) == expect) {
        if (auto bytes = read_exact(*cache, expect)) {
            media::StereoFrames out(samples.size());
            for (std::size_t i = 0; i < out.size(); ++i)
                out[i] = {get_le(bytes->data() + 8 * i), get_le(bytes->data() + 8 * i + 4)};
            return out;
        }
    }

    clean_voice(samples);
    std::string bytes(expect, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
        put_le(bytes.data() + 8 * i, samples[i][0]);
        put_le(bytes.data() + 8 * i + 4, samples[i][1]);
    }
    std::error_code ec;
    fs::create_directories(cache->parent_path(), ec);
    // The samples are already cleaned here, so giving up on the cache loses nothing but the next
    // run's time.
    if (ec) return samples;
    // Checked again now that the folder exists, before anything in it is
    // removed or written.
    if (!project::resolve_inside(package, fs::path("cache") / cache->filename())) return samples;
    sweep(cache->parent_path(), *cache, file, track);
    publish(*cache, bytes);
    return samples;
}

void high_pass_gate(media::StereoFrames& s) {
    constexpr float a = 0.98835617f;
    float px[2] = {0, 0}, py[2] = {0, 0};
    for (auto& f : s)
        for (int c = 0; c < 2; ++c) {
            const float x = f[std::size_t(c)];
            // Each output takes the change in the input plus the previous output, slightly shrunk.
            // A constant input therefore fades towards 0 while quick changes pass. `px` and `py`
            // are kept per channel.
            const float y = a * (py[c] + x - px[c]);
            px[c] = x;
            py[c] = y;
            f[std::size_t(c)] = y;
        }
    float env = 0, gain = 1;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const float peak = std::max(std::abs(s[i][0]), std::abs(s[i][1]));
        // The envelope jumps to a louder peak at once but falls by just a thousandth of the
        // distance per frame, so short pauses between words do not close the gate.
        env = 0.999f * std::max(env, peak) + 0.001f * peak;
        if (i % 480 == 0) {
            // Below the threshold the target falls with the square of the level: an envelope of
            // 0.003 gives 0.25, and 0.001 would give 0.028 but is held at 0.05, so the background
            // never drops to full silence.
            const float target = env > 0.006f ? 1.0f : std::max((env / 0.006f) * (env / 0.006f), 0.05f);
            // Opening covers 60 % of the distance per step and closing 8 %, so word beginnings are
            // not cut: from 0.05 towards 1 the first step reaches 0.62, while from 1 towards 0.05
            // it reaches 0.924.
            gain += (target - gain) * (target > gain ? 0.6f : 0.08f);
        }
        // Both channels get the same gain, which keeps the stereo balance.
        s[i][0] *= gain;
        s[i][1] *= gain;
    }
}

// Levelling comes last in both branches, so it works on samples from which the noise has already
// been reduced. The buffer is changed in place or replaced as a whole.
void clean_voice(media::StereoFrames& samples) {
    if (auto isolated = isolate::isolate_voice(samples)) samples = std::move(*isolated);
    else high_pass_gate(samples);
    level_voice(samples);
}

}  // namespace export_::audio
