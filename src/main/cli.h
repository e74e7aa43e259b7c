// The command line's whole vocabulary: twenty subcommands in a fixed order,
// each with its arguments, and the typed record a successful parse becomes.
// The table carries no behaviour of the commands; texts that need more
// interpretation (sizes, rectangles, selectors, tab and engine names) arrive
// as plain text for the command bodies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace cli {

using Path = std::filesystem::path;

struct Cmd {
    struct Frame {
        std::optional<Path> project;
        bool synthetic = false;
        double time = 2;
        uint32_t height = 1080;
        std::optional<std::string> style;
        Path output;
    };
    struct CheckBackground {
        std::optional<Path> project;
        bool synthetic = false;
        double time = 1;
        uint32_t height = 400;
    };
    struct AudioCheck {
        Path path;
        double freq = 880;
        std::vector<std::string> require;
        double min_seconds = 1;
    };
    struct Export {
        std::optional<Path> project;
        bool synthetic = false;
        std::optional<Path> output;
        std::optional<std::string> format;
        std::optional<uint32_t> height;
        std::optional<uint32_t> fps;
        std::optional<std::string> quality;
        std::optional<std::string> codec;
        std::optional<uint32_t> target_mb;
    };
    struct Record {
        std::optional<uint32_t> display;
        std::optional<uint32_t> window;
        std::optional<std::string> area;
        std::optional<std::string> device;
        bool pattern = false;
        bool mic = false;
        bool no_system_audio = false;
        bool camera = false;
        std::optional<double> duration;
        uint32_t fps = 60;
        std::optional<Path> dir;
        std::optional<std::string> name;
        bool hide_icons = false;
        bool hide_dock = false;
    };
    struct Gui {
        std::optional<Path> project;
        bool record = false;  // the desktop entry's actions
        bool stop = false;
    };
    struct Snapshot {
        std::optional<Path> project;
        std::optional<std::string> tab;
        std::optional<std::string> select;
        bool export_sheet = false;
        bool fresh = false;
        bool light = false;
        double at = 0;
        bool window = false;
        bool recents = false;
        std::optional<std::string> live;
        std::optional<double> splash;
        std::optional<std::string> size;
        bool feedback = false;
        bool whats_new = false;
        bool share = false;
        Path output;
    };
    struct Icon {
        Path output;
        std::optional<uint32_t> png;
    };
    struct Wallpaper {
        Path output;
    };
    struct Denoise {
        Path input;
        Path output;
    };
    struct BenchPreview {
        Path project;
        uint32_t width = 2400;
        uint32_t height = 1500;
    };
    struct Transcribe {
        Path project;
        std::string engine = "whisper-base";
    };
    struct Preview {
        std::optional<std::string> window;
        std::optional<std::string> area;
        std::optional<std::string> camera;
        double secs = 2;
        Path output;
    };
    struct ResizeWindow {
        std::string window;
        std::string size;
    };
    struct CheckMasks {
        Path project;
    };
    struct Devices {};
    struct Permissions {
        bool request = false;
    };
    struct Synth {
        Path output;
        double duration = 12;
        uint32_t width = 2560;
        uint32_t height = 1600;
        bool device = false;
        std::optional<double> tone;
    };
    struct Import {
        Path video;
        std::optional<Path> dir;
    };
    struct Demo {
        std::optional<Path> dir;
    };

    // In the order of the table: the help listing and the dispatch follow it.
    std::variant<Frame, CheckBackground, AudioCheck, Export, Record, Gui, Snapshot, Icon, Wallpaper, Denoise,
                 BenchPreview, Transcribe, Preview, ResizeWindow, CheckMasks, Devices, Permissions, Synth, Import,
                 Demo>
        v;
};

// The parse result: no command means "open the application".
struct Cli {
    std::optional<Cmd> cmd;
};

// What the parser decided when it did not produce a `Cli`: help or version
// (status 0, text for standard output) or a malformed command line (status 2,
// text for standard error).
struct ParseExit {
    int status = 0;
    std::string out;
    std::string err;
};

inline constexpr const char* kProgram = "vellamor";
inline constexpr const char* kVersion = "0.2.4";

// Parses the arguments (without the program name) against a freshly built
// command table.
std::variant<Cli, ParseExit> parse(const std::vector<std::string>& args);

// The subcommand's name as the table spells it ("check-background").
const char* command_name(const Cmd& cmd);

}  // namespace cli
