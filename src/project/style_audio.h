// The soundtrack's settings: master volume, which recorded tracks take part,
// voice isolation, background music, click, key and zoom sounds, and the
// lowering of recorded sound under voice-overs. Volumes are linear gains.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "util/json.h"

namespace project::model {

enum class ClickSound : uint8_t { Classic, Soft, Sharp, Thock, Typewriter, Pop };

// Two key sample sets. Older names ("pop", "soft", "mech", "typewriter") are
// still read and folded onto these; only "office" and "tactile" are written.
enum class KeySound : uint8_t { Office, Tactile };

struct AudioStyle {
    double volume = 1.0;
    bool mute_mic = false;
    bool mute_system = false;
    bool enhance_mic = true;
    std::optional<std::string> music;  // path of the music file, not copied into the package
    double music_volume = 0.05;
    bool click_sounds = false;
    ClickSound click_sound = ClickSound::Classic;
    double click_volume = 0.25;
    bool key_sounds = false;
    KeySound key_sound = KeySound::Office;
    double key_volume = 0.2;
    bool key_typing_only = false;  // no key sound for presses with command or control held
    bool zoom_whoosh = false;
    double whoosh_volume = 0.35;
    bool duck_under_voiceover = true;
    double duck_level = 0.15;
    bool operator==(const AudioStyle&) const = default;
};

}  // namespace project::model

template <>
struct util::json::Enum<project::model::ClickSound> {
    static constexpr std::array<std::string_view, 6> names = {"classic", "soft", "sharp", "thock", "typewriter", "pop"};
};

template <>
struct util::json::Enum<project::model::KeySound> {
    using K = project::model::KeySound;
    static constexpr std::array<std::string_view, 2> names = {"office", "tactile"};
    static constexpr std::array<std::string_view, 6> accepted = {"office", "pop", "soft", "mech", "tactile", "typewriter"};
    static constexpr std::array<K, 6> accepted_as = {K::Office, K::Office, K::Office, K::Tactile, K::Tactile, K::Tactile};
};

template <>
struct util::json::Record<project::model::AudioStyle> {
    using T = project::model::AudioStyle;
    static constexpr std::string_view name = "AudioStyle";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("volume", &T::volume), field("mute_mic", &T::mute_mic), field("mute_system", &T::mute_system),
        field("enhance_mic", &T::enhance_mic), field("music", &T::music), field("music_volume", &T::music_volume),
        field("click_sounds", &T::click_sounds), field("click_sound", &T::click_sound),
        field("click_volume", &T::click_volume), field("key_sounds", &T::key_sounds),
        field("key_sound", &T::key_sound), field("key_volume", &T::key_volume),
        field("key_typing_only", &T::key_typing_only), field("zoom_whoosh", &T::zoom_whoosh),
        field("whoosh_volume", &T::whoosh_volume), field("duck_under_voiceover", &T::duck_under_voiceover),
        field("duck_level", &T::duck_level));
};
