// A project's own export choices; every export of the project starts from them.
#pragma once

#include <cstdint>
#include <optional>

#include "util/env.h"
#include "util/json.h"

namespace project::model {

enum class ExportFormat : uint8_t { Mp4, Gif };
enum class Quality : uint8_t { Studio, Social, Web, WebLow };
enum class Codec : uint8_t { H264, Hevc, Prores };

struct ExportSettings {
    ExportFormat format = ExportFormat::Mp4;
    uint32_t height = 0;  // 0: the canvas's own size ("Native")
    // The light-mode switch is read whenever a default is built, so a file
    // without `fps` takes the rate of the process that reads it.
    uint32_t fps = util::light() ? 30 : 60;
    Quality quality = Quality::Social;
    Codec codec = Codec::H264;
    bool gif_loop = true;
    std::optional<uint32_t> target_mb{};  // megabytes of 1,000,000 bytes
    bool operator==(const ExportSettings&) const = default;
};

}  // namespace project::model

template <>
struct util::json::Enum<project::model::ExportFormat> {
    static constexpr std::array<std::string_view, 2> names = {"mp4", "gif"};
};

template <>
struct util::json::Enum<project::model::Quality> {
    static constexpr std::array<std::string_view, 4> names = {"studio", "social", "web", "web-low"};
};

template <>
struct util::json::Enum<project::model::Codec> {
    static constexpr std::array<std::string_view, 3> names = {"h264", "hevc", "prores"};
};

template <>
struct util::json::Record<project::model::ExportSettings> {
    using T = project::model::ExportSettings;
    static constexpr std::string_view name = "ExportSettings";
    static constexpr bool defaults = true;
    static constexpr auto fields = std::make_tuple(
        field("format", &T::format), field("height", &T::height), field("fps", &T::fps),
        field("quality", &T::quality), field("codec", &T::codec), field("gif_loop", &T::gif_loop),
        field("target_mb", &T::target_mb));
};
