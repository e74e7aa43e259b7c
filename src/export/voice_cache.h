// Voice cleaning of the microphone and of voice-overs, with a cache of the
// cleaned samples in the package ("cache/voice-v2-<file>-<track>.f32": raw
// little-endian float frames, left then right) that is reused while the
// source file is unchanged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "media/audio.h"

namespace export_::audio {

inline constexpr uint32_t kVoiceCacheVersion = 2;

// <package>/cache/voice-v2-<file>-<track>.f32, or none when `file` is not a
// single plain file name (empty, ".", "..", a slash or a NUL byte): such a
// name would place the cache file elsewhere, so it is never cached.
std::optional<std::filesystem::path> voice_cache_path(const std::filesystem::path& package, std::string_view file,
                                                      uint64_t track);

// The cleaned samples of track `track` of recording/<file>, whose decoded
// samples are given: read from the cache when it is at least as new as the
// source and holds exactly as many frames, else cleaned with `clean_voice`
// and cached (older cache versions of the same source are removed). Cache
// failures only cost time. Writers publish through a temporary file of
// their own and a rename, so readers never see a partly written cache.
media::StereoFrames cleaned(const std::filesystem::path& package, std::string_view file, uint64_t track,
                            media::StereoFrames samples);

// Voice isolation (or, when it is unavailable, `high_pass_gate`), then
// `level_voice`.
void clean_voice(media::StereoFrames& samples);

// The fallback cleaning: a 90 Hz first-order high-pass on each channel and a
// noise gate evaluated every 10 ms.
void high_pass_gate(media::StereoFrames& samples);

}  // namespace export_::audio
