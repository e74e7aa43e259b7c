// The soundtrack of a project, computed in one go as 48 kHz stereo frames
// covering the whole output: the recording's system sound and microphone
// placed along the time map (slice volumes, fades, speed), voice-overs with
// ducking of the recorded sound, looped music, and synthesised click, key
// and zoom sounds. Also the voice levelling used by voice cleaning, the peak
// envelope of the timeline and silence detection.
//
// Every function is a pure computation on its inputs apart from reading
// audio files and, through voice cleaning, the package's voice cache; several
// mixes may run at once on different threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "engine/timemap.h"
#include "media/audio.h"
#include "project/project.h"
#include "project/recording.h"
#include "project/style_audio.h"

namespace export_::audio {

using media::StereoFrames;

inline constexpr double kRate = 48000.0;

// The soundtrack before the master stage, ⌈playback length × 48⌉ frames
// long. None when the output has no sound: nothing of the recording was
// placed, no voice-over was placed and no click, key or zoom sound applies
// (music alone makes no sound track). Without a package only music and the
// effect sounds apply. Unreadable tracks and files are left out, as are
// files that lead out of the package through a link.
std::optional<StereoFrames> mix_unmastered(const project::model::Project& project,
                                           const project::recording::Recording& recording,
                                           const std::optional<std::filesystem::path>& package,
                                           const engine::timemap::TimeMap& time_map);

// One audio track of the recording folder at 48 kHz stereo; none when the
// track is absent, its file name would leave the folder (by "..", an absolute
// path or a link), reading fails or the track is empty.
std::optional<StereoFrames> load(const std::filesystem::path& recording_dir,
                                 const std::optional<project::recording::AudioTrack>& track);

// Gains of length n: `level` inside each [first, end) range, ramping linearly
// back to 1 over 7,200 frames (150 ms) on each side; overlaps take the lowest.
std::vector<float> duck_envelope(std::size_t n, const std::vector<std::pair<std::size_t, std::size_t>>& ranges,
                                 float level);

// A synthesised mouse click of the given kind.
StereoFrames click_sound(project::model::ClickSound kind);

// A 0.45 s noise sweep for zooms.
StereoFrames zoom_whoosh();

// Loudness levelling of a voice: a fixed gain towards an RMS of 0.125 over
// the frames above the gate, then `agc`.
void level_voice(StereoFrames& samples);

// Slow automatic gain control in 50 ms blocks, interpolated between block
// centres. Fewer than 2,400 frames are left alone.
void agc(StereoFrames& samples, float gate);

// The peak of every 240 frames (5 ms) of a track; empty when it cannot be loaded.
std::vector<float> waveform(const std::filesystem::path& recording_dir,
                            const std::optional<project::recording::AudioTrack>& track);

// Silent stretches (ms) of a peak envelope with one value per 5 ms: runs
// below `threshold`, shrunk by `margin` at both ends, at least `min_ms` long,
// merged when less than 350 ms apart.
std::vector<std::pair<double, double>> silent_ranges(const std::vector<float>& envelope, float threshold,
                                                     double min_ms, double margin_ms);

// The master stage: volume, then a soft limit above 0.9 that approaches 1.0.
// A NaN sample becomes 0, so nothing undefined reaches an encoder.
void master(StereoFrames& mix, double volume);

}  // namespace export_::audio
