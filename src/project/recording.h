// What one recording consists of: its metadata (recording/meta.json) and its
// four logs (mouse, keys, cursors, transcript), all times in milliseconds on
// the recording clock (0 = start of the screen movie, pauses removed).
// Plain values; copies are deep. These records have no equality: nothing
// compares recordings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/geom.h"
#include "util/json.h"
#include "util/json_tuple.h"

namespace project::recording {

enum class SourceKind : uint8_t { Display, Window, Area, Device };

// A movie file inside the package's recording folder.
struct VideoTrack {
    std::string file{};  // relative to recording/, e.g. "screen.mov"
    uint32_t width = 0;
    uint32_t height = 0;
    double fps = 0;
    double offset_ms = 0;  // start relative to the screen movie's start
};

// One audio track of a media file inside the recording folder.
struct AudioTrack {
    std::string file{};
    uint64_t track = 0;  // index among the file's audio tracks
};

struct RecordingMeta {
    uint32_t version = 0;  // writers write 1; nothing interprets it
    SourceKind kind = SourceKind::Display;
    double duration_ms = 0;
    VideoTrack screen{};
    double scale = 0;             // screen movie pixels per captured point
    util::geom::Rect bounds{};  // captured rectangle, global points
    std::optional<VideoTrack> camera{};
    std::optional<AudioTrack> mic{};
    std::optional<AudioTrack> system_audio{};
    std::optional<std::string> app_name{};
    int64_t created_ms = 0;  // Unix milliseconds
};

enum class MouseKind : uint8_t { Move, Drag, Down, Up };

// One pointer sample; x and y are pixels of the screen movie, not clipped.
struct MouseEvent {
    double t = 0;
    double x = 0;
    double y = 0;
    MouseKind kind = MouseKind::Move;
    uint8_t button = 0;   // 0 primary, 1 secondary
    uint32_t cursor = 0;  // CursorImage id
};

// Modifier bits of KeyEvent::mods.
inline constexpr uint8_t kModCommand = 1;
inline constexpr uint8_t kModShift = 2;
inline constexpr uint8_t kModOption = 4;
inline constexpr uint8_t kModControl = 8;
inline constexpr uint8_t kModFunction = 16;

struct KeyEvent {
    double t = 0;
    uint16_t code = 0;  // platform virtual key code
    std::string key{};    // display label
    uint8_t mods = 0;
    bool down = false;
};

struct CursorImage {
    uint32_t id = 0;
    std::optional<std::string> file{};       // relative to recording/cursors/
    std::pair<double, double> hotspot{};   // fractions of the image size
    std::pair<double, double> size{};      // points
    std::optional<std::string> system{};     // standard cursor name, e.g. "arrow"
};

struct Word {
    double start = 0;
    double end = 0;
    std::string text{};
    bool operator==(const Word&) const = default;
};

// The in-memory bundle of one recording; it has no file of its own.
struct Recording {
    RecordingMeta meta{};
    std::vector<MouseEvent> mouse{};
    std::vector<KeyEvent> keys{};
    std::vector<CursorImage> cursors{};
    std::vector<Word> words{};
};

}  // namespace project::recording

template <>
struct util::json::Enum<project::recording::SourceKind> {
    static constexpr std::array<std::string_view, 4> names = {"display", "window", "area", "device"};
};

template <>
struct util::json::Enum<project::recording::MouseKind> {
    static constexpr std::array<std::string_view, 4> names = {"move", "drag", "down", "up"};
};

template <>
struct util::json::Record<project::recording::VideoTrack> {
    using T = project::recording::VideoTrack;
    static constexpr std::string_view name = "VideoTrack";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(field("file", &T::file), field("width", &T::width),
                                                   field("height", &T::height), field("fps", &T::fps),
                                                   field("offset_ms", &T::offset_ms));
};

template <>
struct util::json::Record<project::recording::AudioTrack> {
    using T = project::recording::AudioTrack;
    static constexpr std::string_view name = "AudioTrack";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(field("file", &T::file), field("track", &T::track));
};

template <>
struct util::json::Record<project::recording::RecordingMeta> {
    using T = project::recording::RecordingMeta;
    static constexpr std::string_view name = "RecordingMeta";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("version", &T::version), field("kind", &T::kind), field("duration_ms", &T::duration_ms),
        field("screen", &T::screen), field("scale", &T::scale), field("bounds", &T::bounds),
        field("camera", &T::camera), field("mic", &T::mic), field("system_audio", &T::system_audio),
        field("app_name", &T::app_name), field("created_ms", &T::created_ms));
};

template <>
struct util::json::Record<project::recording::MouseEvent> {
    using T = project::recording::MouseEvent;
    static constexpr std::string_view name = "MouseEvent";
    static constexpr bool defaults = false;
    static constexpr auto fields =
        std::make_tuple(field("t", &T::t), field("x", &T::x), field("y", &T::y), field("kind", &T::kind),
                        field("button", &T::button, Need::Default), field("cursor", &T::cursor, Need::Default));
};

template <>
struct util::json::Record<project::recording::KeyEvent> {
    using T = project::recording::KeyEvent;
    static constexpr std::string_view name = "KeyEvent";
    static constexpr bool defaults = false;
    static constexpr auto fields = std::make_tuple(field("t", &T::t), field("code", &T::code), field("key", &T::key),
                                                   field("mods", &T::mods), field("down", &T::down));
};

template <>
struct util::json::Record<project::recording::CursorImage> {
    using T = project::recording::CursorImage;
    static constexpr std::string_view name = "CursorImage";
    static constexpr bool defaults = false;
    static constexpr auto fields = std::make_tuple(field("id", &T::id), field("file", &T::file),
                                                   field("hotspot", &T::hotspot), field("size", &T::size),
                                                   field("system", &T::system));
};

template <>
struct util::json::Record<project::recording::Word> {
    using T = project::recording::Word;
    static constexpr std::string_view name = "Word";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(field("start", &T::start), field("end", &T::end),
                                                   field("text", &T::text));
};
