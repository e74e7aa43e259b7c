/*
 * Declares the program's command line as a table of CLI11 subcommands, parses the arguments
 * against it and turns the result into one Cmd or a text to print with an exit code. build_table
 * sets up the options, whose validators run during the parse and whose values land as text in the
 * Arg records. parse then handles the help subcommand, finds the subcommand that was used and
 * calls convert, which reads that text into typed fields. The position of a subcommand in the
 * table selects its case in convert, so both must keep the same order.
 */
#include "main/cli.h"

#include <deque>
#include <functional>
#include <memory>
#include <sstream>

#include <CLI/CLI.hpp>

#include "main/args.h"
#include "util/env.h"
#include "util/error.h"

namespace cli {

namespace {

// The kind decides which validator SubBuilder::checks attaches and which member of Arg receives
// the value: List fills `list`, Flag is read through the option's count, and the others fill
// `raw`. It does not select the conversion; convert names a reader for each field itself.
enum class Kind { Path, Text, OneOf, U32, F64, Flag, List };

// One declared argument. Values are collected as the user's text and turned
// into their kinds after the parse by the same functions that validated them,
// so a default text is read back exactly like a value from the command line.
struct Arg {
    // The key convert looks the argument up by. It is separate from the names the user types:
    // "min_seconds" is given as --min-seconds.
    std::string id;
    Kind kind;
    // Owned by the CLI::App, so it is valid only as long as the Table that holds the app.
    CLI::Option* opt = nullptr;
    // CLI11 writes here during the parse. It stays empty when the argument is not given, even if
    // there is a default.
    std::string raw;
    std::vector<std::string> list;
    std::string default_text;  // empty: no default
};

// One subcommand with its arguments. The app pointer is not owned; the top-level CLI::App keeps
// the subcommand alive.
struct Sub {
    CLI::App* app = nullptr;
    std::deque<Arg> args;  // stable addresses: CLI11 keeps pointers to `raw`

    // Finds the argument by a linear search over its id. The ids in convert have to match those in
    // build_table letter for letter: a wrong one still compiles and stops the program when that
    // subcommand is converted.
    const Arg& get(std::string_view id) const {
        for (const Arg& a : args)
            if (a.id == id) return a;
        std::abort();  // a conversion asked for an argument the table does not declare
    }
    // Counts what the user typed. A default does not count as given, because SubBuilder::option
    // hands it to CLI11 as help text only.
    bool given(std::string_view id) const { return get(id).opt->count() > 0; }
};

// ------------------------------------------------------------ validators

CLI::Validator path_check() {
    // A CLI11 validator returns an empty string to accept a value and an error message to refuse
    // it. The empty second argument is the validator's description, which would otherwise appear
    // in the help beside the option. Only emptiness is tested here, not whether the path exists.
    return CLI::Validator([](std::string& s) { return s.empty() ? std::string("a path must not be empty") : ""; },
                          "");
}
CLI::Validator text_check() {
    return CLI::Validator(
        [](std::string& s) { return util::is_utf8(s) ? std::string() : std::string("invalid UTF-8 in the value"); },
        "");
}
CLI::Validator u32_check() {
    return CLI::Validator(
        [](std::string& s) {
            // Uses the parser that u32_of calls later, so a value that passes here converts
            // without an error afterwards. "-1" and "1.5" are refused.
            return parse_u32(s) ? std::string()
                                : "invalid value '" + s + "': expected a whole number from 0 to 4294967295";
        },
        "");
}
CLI::Validator f64_check() {
    return CLI::Validator(
        [](std::string& s) {
            // The parser's own reason is appended: "abc" gives "invalid value 'abc': invalid float
            // literal". "inf" and "nan" pass, since they are valid floats to parse_f64, and no
            // range is tested at this stage.
            auto v = parse_f64(s);
            return v ? std::string() : "invalid value '" + s + "': " + v.error().message();
        },
        "");
}

// ------------------------------------------------------------ the table

struct Table {
    std::unique_ptr<CLI::App> app;
    std::vector<Sub> subs;   // one per Cmd variant, in table order
    CLI::App* help = nullptr;
    // The word after `help`; empty when `help` stands alone.
    std::string help_topic;
};

// The headings of the top-level help, in this order; subcommands are listed
// under theirs in table order.
constexpr const char* kRecording = "Recording";
constexpr const char* kEditing = "Editing";
constexpr const char* kExport = "Export";
constexpr const char* kDiagnostics = "Diagnostics";
constexpr const char* kHelpGroup = "Help";
constexpr const char* kGroups[] = {kRecording, kEditing, kExport, kDiagnostics, kHelpGroup};

// Prints the subcommand list of the top-level help under the headings of kGroups. A subcommand
// whose group is not in that list would be missing from the help, though it would still parse, so
// a new heading has to be added there too.
class GroupedFormatter : public CLI::Formatter {
public:
    std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode) const override {
        std::string out;
        for (const char* group : kGroups) {
            // With a filter, get_subcommands returns the declared subcommands that match, whether
            // or not they were used. Called without one, as in `concerned`, it returns those found
            // by the parse.
            auto subs = app->get_subcommands([group](const CLI::App* s) { return s->get_group() == group; });
            if (subs.empty()) continue;
            out += fmt::format("\n{}:\n", group);
            for (const CLI::App* s : subs) out += make_subcommand(s);
        }
        return out;
    }
};

// Adds one subcommand and its arguments in a chain of calls. The constructor registers the
// subcommand, and each later call appends an Arg and binds a CLI11 option to it. The builder is a
// temporary that ends with its statement; what it built stays in the Table.
class SubBuilder {
public:
    SubBuilder(Table& t, const char* name, const char* about, const char* group) {
        Sub s;
        s.app = t.app->add_subcommand(name, about);
        s.app->group(group);
        // Moved into the table while it still has no arguments, so no option refers to its strings
        // yet. From here on the arguments are added in place.
        t.subs.push_back(std::move(s));
        sub_ = &t.subs.back();
    }

    SubBuilder& positional(const char* id, const char* value_name, Kind kind, bool required, const char* help) {
        Arg& a = add(id, kind);
        // The name has no leading dash, which makes CLI11 treat it as a positional argument.
        // Positionals are filled in the order they are added, so `denoise a b` reads a as INPUT
        // and b as OUTPUT.
        a.opt = sub_->app->add_option(value_name, a.raw, help);
        // Clears the type word that CLI11 would print after the name in the help.
        a.opt->type_name("");
        if (required) a.opt->required();
        checks(a);
        return *this;
    }

    SubBuilder& option(const char* id, const char* names, const char* value_name, Kind kind, const char* help,
                       const std::string* default_text = nullptr, bool required = false) {
        Arg& a = add(id, kind);
        if (kind == Kind::List) {
            a.opt = sub_->app->add_option(names, a.list, help);
        } else {
            a.opt = sub_->app->add_option(names, a.raw, help);
        }
        a.opt->type_name(value_name);
        if (default_text) {
            // The default is stored twice for two uses: default_text is what f64_of, u32_of and
            // text_of read when the option is absent, and default_str only makes the help show it.
            // CLI11 does not write it into `raw`.
            a.default_text = *default_text;
            a.opt->default_str(*default_text);
        }
        if (required) a.opt->required();
        checks(a);
        return *this;
    }

    SubBuilder& one_of(const char* id, const char* names, const char* value_name, std::vector<std::string> choices,
                       const char* help) {
        Arg& a = add(id, Kind::OneOf);
        a.opt = sub_->app->add_option(names, a.raw, help);
        a.opt->type_name(value_name);
        // The match is exact and case-sensitive, so "MP4" is refused where "mp4" is listed. The
        // choices take the place of a validator from `checks`, and there is no default: an absent
        // choice reaches convert as an empty optional.
        a.opt->check(CLI::IsMember(std::move(choices)));
        return *this;
    }

    SubBuilder& flag(const char* id, const char* names, const char* help) {
        Arg& a = add(id, Kind::Flag);
        // No variable is bound to the flag, so `raw` stays empty and flag_of looks at the count.
        a.opt = sub_->app->add_flag(names)->description(help);
        // A flag takes no value and may be given once.
        a.opt->disable_flag_override()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        return *this;
    }

    // The last argument added is accepted but not shown in the help: it
    // names something this system cannot have.
    SubBuilder& unlisted() {
        sub_->args.back().opt->group("");
        return *this;
    }

private:
    Arg& add(const char* id, Kind kind) {
        Arg a;
        a.id = id;
        a.kind = kind;
        // push_back on a deque leaves references to earlier elements valid, which the options
        // bound to those elements rely on. A vector here would move the strings away as it grew.
        sub_->args.push_back(std::move(a));
        return sub_->args.back();
    }
    // Attaches the validator for the argument's kind. It has to run after `opt` is set. For a
    // List, the validator is applied to each value in turn.
    void checks(Arg& a) {
        switch (a.kind) {
            case Kind::Path: a.opt->check(path_check()); break;
            case Kind::Text:
            case Kind::List: a.opt->check(text_check()); break;
            case Kind::U32: a.opt->check(u32_check()); break;
            case Kind::F64: a.opt->check(f64_check()); break;
            case Kind::OneOf:
            case Kind::Flag: break;
        }
        // Giving a single-valued option twice is an error, so a second --fps does not silently
        // replace the first. A List is exempt, so that --require can be repeated for several
        // tracks.
        if (a.kind != Kind::List) a.opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    }

    Sub* sub_ = nullptr;
};

// The fourteen default-text cells; each is rendered on first use only.
const std::string& d_frame_time() { static const std::string s = shortest(2.0); return s; }
const std::string& d_frame_height() { static const std::string s = std::to_string(1080u); return s; }
const std::string& d_bg_time() { static const std::string s = shortest(1.0); return s; }
const std::string& d_bg_height() { static const std::string s = std::to_string(400u); return s; }
const std::string& d_freq() { static const std::string s = shortest(880.0); return s; }
const std::string& d_min_seconds() { static const std::string s = shortest(1.0); return s; }
const std::string& d_record_fps() { static const std::string s = std::to_string(60u); return s; }
const std::string& d_snapshot_at() { static const std::string s = shortest(0.0); return s; }
const std::string& d_bench_width() { static const std::string s = std::to_string(2400u); return s; }
const std::string& d_bench_height() { static const std::string s = std::to_string(1500u); return s; }
const std::string& d_preview_secs() { static const std::string s = shortest(2.0); return s; }
const std::string& d_synth_duration() { static const std::string s = shortest(12.0); return s; }
const std::string& d_synth_width() { static const std::string s = std::to_string(2560u); return s; }
const std::string& d_synth_height() { static const std::string s = std::to_string(1600u); return s; }
const std::string kEngineDefault = "whisper-base";

// Declared ahead because build_table installs it as the failure message, while its body needs the
// reporting helpers further down.
std::string failure_text(const CLI::App* top, const CLI::Error& e);

// Builds a complete table for one parse. The SubBuilder statements must stay in the order of the
// cases in convert and the names in command_name: "frame" is 0, "check-background" 1, and so on to
// "demo" at 19. Adding a subcommand in the middle shifts all that follow, in all three places.
std::unique_ptr<Table> build_table() {
    auto t = std::make_unique<Table>();
    t->app = std::make_unique<CLI::App>("Fast native screen recorder and editor", kProgram);
    CLI::App& app = *t->app;
    // Set before the subcommands are added: they take the formatter from here.
    auto formatter = std::make_shared<GroupedFormatter>();
    formatter->column_width(30);
    app.formatter(formatter);
    app.set_version_flag("-V,--version", std::string(kProgram) + " " + kVersion);
    // No subcommand at all is valid and leads to the empty Cli at the end of parse. More than one
    // is refused, so the loop there can stop at the first it finds.
    app.require_subcommand(0, 1);
    app.failure_message(failure_text);
    app.footer(
        "With no subcommand the app opens.\n"
        "Files: settings and presets in $XDG_CONFIG_HOME/vellamor (~/.config/vellamor), speech models in\n"
        "$XDG_DATA_HOME/vellamor/models (~/.local/share/vellamor/models), recovered projects in\n"
        "$XDG_STATE_HOME/vellamor/recovered (~/.local/state/vellamor/recovered), new projects in the\n"
        "Vellamor folder of your videos folder (xdg-user-dir VIDEOS; ~/Videos/Vellamor).");
    // Room for all twenty subcommands, so the vector does not reallocate while it is filled. A
    // reallocation could copy the Subs and leave CLI11 writing to strings that no longer exist.
    // Raise the number when a subcommand is added.
    t->subs.reserve(20);

    using K = Kind;
    constexpr const char* kPackage = "A .vellamor package";
    constexpr const char* kPackageOrSynthetic = "A .vellamor package (omit with --synthetic)";
    // PROJECT is optional to the parser because --synthetic can stand in for it. The table does
    // not tie the two together: both are passed on in Cmd::Frame as they were given.
    SubBuilder(*t, "frame", "Render one frame of a project to PNG", kExport)
        .positional("project", "PROJECT", K::Path, false, kPackageOrSynthetic)
        .flag("synthetic", "--synthetic", "Use the built-in synthetic recording")
        .option("time", "-t,--time", "TIME", K::F64, "Playback time in seconds", &d_frame_time())
        .option("height", "--height", "HEIGHT", K::U32, "Height of the picture in pixels", &d_frame_height())
        .option("style", "--style", "STYLE", K::Text, "Apply a style preset JSON (partial project.json) before rendering")
        .option("output", "-o,--output", "OUTPUT", K::Path, "The PNG file to write", nullptr, true);
    SubBuilder(*t, "check-background",
               "Check that every Background setting (and padding, roundness and shadow) visibly changes a rendered "
               "frame of a project",
               kDiagnostics)
        .positional("project", "PROJECT", K::Path, false, kPackageOrSynthetic)
        .flag("synthetic", "--synthetic", "Use the built-in synthetic recording")
        .option("time", "-t,--time", "TIME", K::F64, "Playback time in seconds", &d_bg_time())
        .option("height", "--height", "HEIGHT", K::U32, "Height of the compared frames in pixels", &d_bg_height());
    SubBuilder(*t, "audio-check",
               "Measure a recording's or a video's audio, and how much of it is a test tone (system and mic tracks "
               "of a .vellamor package, or every audio track of a media file)",
               kDiagnostics)
        .positional("path", "PATH", K::Path, true, "A .vellamor package or a media file")
        .option("freq", "--freq", "FREQ", K::F64, "The tone to look for, Hz", &d_freq())
        .option("require", "--require", "REQUIRE", K::List,
                "Fail unless this track (system, mic, or audio0, audio1… for files) holds the tone for at least "
                "--min-seconds")
        .option("min_seconds", "--min-seconds", "MIN_SECONDS", K::F64, "Seconds of tone that --require asks for",
                &d_min_seconds());
    // Format, height, fps, quality and codec have no default text, so convert can pass on "not
    // given" as an empty optional, and the help can promise the project's own settings for it. A
    // height of 0 is a given value and differs from a missing one.
    SubBuilder(*t, "export", "Export a project to MP4 or GIF", kExport)
        .positional("project", "PROJECT", K::Path, false, kPackageOrSynthetic)
        .flag("synthetic", "--synthetic", "Export the built-in synthetic recording")
        .option("output", "-o,--output", "OUTPUT", K::Path,
                "The file to write (default: beside the package, named after it)")
        .one_of("format", "--format", "FORMAT", {"mp4", "gif"},
                "mp4 or gif (default: the project's export settings)")
        .option("height", "--height", "HEIGHT", K::U32, "Output height in pixels; 0 = native (the recording's own pixels)")
        .option("fps", "--fps", "FPS", K::U32, "Frames per second (default: the project's export settings)")
        .one_of("quality", "--quality", "QUALITY", {"studio", "social", "web", "web-low"},
                "studio, social, web or web-low (default: the project's export settings)")
        .one_of("codec", "--codec", "CODEC", {"h264", "hevc", "prores"},
                "h264, hevc or prores (a .mov file) (default: the project's export settings)")
        .option("target_mb", "--target-mb", "TARGET_MB", K::U32, "MP4: aim for a file of about this many MB");
    // --fps has a default and becomes a plain number, while --display, --window and --duration
    // stay optional, since leaving them out has a meaning of its own. --area is checked only as
    // text here, not as four numbers.
    SubBuilder(*t, "record", "Record the screen into a new .vellamor project", kRecording)
        .option("display", "--display", "DISPLAY", K::U32, "Display id (see `vellamor devices`); default: main display")
        .option("window", "--window", "WINDOW", K::U32, "Window id (see `vellamor devices`)")
        .option("area", "--area", "AREA", K::Text, "Area as x,y,w,h in points on the display")
        .option("device", "--device", "DEVICE", K::Text, "Record an attached phone or tablet (none on this system)")
        .unlisted()
        .flag("pattern", "--pattern", "Record a generated test pattern instead of the screen")
        .flag("mic", "--mic", "Also record the default microphone")
        .flag("no_system_audio", "--no-system-audio", "Leave the system sound out")
        .flag("camera", "--camera", "Also record the default camera")
        .option("duration", "-t,--duration", "DURATION", K::F64, "Stop after this many seconds (else Ctrl-C)")
        .option("fps", "--fps", "FPS", K::U32, "Frames per second", &d_record_fps())
        .option("dir", "--dir", "DIR", K::Path, "Folder for the project (default: the projects folder, ~/Videos/Vellamor)")
        .option("name", "--name", "NAME", K::Text, "Name of the project (default: \"Recording\" with the date and time)")
        .flag("hide_icons", "--hide-icons", "Leave the desktop icons out of the recording")
        .flag("hide_dock", "--hide-dock", "Leave docks and panels out of the recording");
    SubBuilder(*t, "gui", "Open the app (the default with no subcommand)", kRecording)
        .positional("project", "PROJECT", K::Path, false, "A .vellamor project to open")
        .flag("record", "--record", "Start a recording (in the running app when there is one)")
        .flag("stop", "--stop", "Stop the running app's recording");
    // --at falls back to 0, but --splash has no default because its presence alone changes what is
    // drawn. --tab and --size are plain text to the parser, so a wrong tab name or size is not
    // reported at this point.
    SubBuilder(*t, "snapshot", "Render the UI headlessly to PNG (layout checks without a display)", kDiagnostics)
        .positional("project", "PROJECT", K::Path, false, "A .vellamor project to show in the editor (else the start view)")
        .option("tab", "--tab", "TAB", K::Text, "The inspector tab to show")
        .one_of("select", "--select", "SELECT", {"zoom", "mask", "slice"}, "Select the first zoom, mask or slice")
        .flag("export_sheet", "--export-sheet", "Open the export sheet over the editor")
        .flag("fresh", "--fresh", "Show the just-recorded banner")
        .flag("light", "--light", "Use the light appearance")
        .option("at", "--at", "AT", K::F64, "Playback time in seconds", &d_snapshot_at())
        .flag("window", "--window", "Home: show the Window source with the first window chosen")
        .flag("recents", "--recents", "Also draw the recent-recordings popover")
        .one_of("live", "--live", "LIVE", {"display", "synthetic"}, "Start view: show a live preview (display or synthetic)")
        .option("splash", "--splash", "SPLASH", K::F64, "Render the launch splash this many seconds in, instead of the window")
        .option("size", "--size", "SIZE", K::Text, "Window size in points, WxH (default 1320x840)")
        .flag("feedback", "--feedback", "Open the feedback box over the window")
        .flag("whats_new", "--whats-new", "Open the \"What's new\" sheet over the window")
        .flag("share", "--share", "Open the \"Share link\" window over the editor")
        .option("output", "-o,--output", "OUTPUT", K::Path, "The PNG file to write", nullptr, true);
    SubBuilder(*t, "icon", "Write the app icon into an icon theme folder such as hicolor (or one PNG with --png)",
               kExport)
        .positional("output", "OUTPUT", K::Path, true,
                    "The icon theme folder (e.g. ~/.local/share/icons/hicolor), or the PNG file with --png")
        .option("png", "--png", "PNG", K::U32, "Write one square PNG of this many pixels instead");
    SubBuilder(*t, "wallpaper", "Save the current desktop picture as PNG (what \"Desktop wallpaper\" uses)", kExport)
        .positional("output", "OUTPUT", K::Path, true, "The PNG file to write");
    SubBuilder(*t, "denoise", "Run an audio file through voice isolation (writes 48 kHz WAV)", kEditing)
        .positional("input", "INPUT", K::Path, true, "The audio file to clean")
        .positional("output", "OUTPUT", K::Path, true, "The WAV file to write");
    SubBuilder(*t, "bench-preview", "Measure editor preview playback speed (frames per second)", kDiagnostics)
        .positional("project", "PROJECT", K::Path, true, kPackage)
        .option("width", "--width", "WIDTH", K::U32, "Preview width in pixels", &d_bench_width())
        .option("height", "--height", "HEIGHT", K::U32, "Preview height in pixels", &d_bench_height());
    // --engine is free text with a default rather than a fixed choice, so a name outside the four
    // in the help passes the parse.
    SubBuilder(*t, "transcribe", "Transcribe a project's microphone track into captions", kEditing)
        .positional("project", "PROJECT", K::Path, true, kPackage)
        .option("engine", "--engine", "ENGINE", K::Text,
                "apple (the built-in recogniser: PocketSphinx here), whisper-base, whisper-small or whisper-medium",
                &kEngineDefault);
    // --window is text here, unlike the number that `record` takes, because a window name is
    // allowed as well as an id.
    SubBuilder(*t, "preview", "Run the live source preview for a while; save the last frame as PNG", kRecording)
        .option("window", "--window", "WINDOW", K::Text, "A window: id or name (see `vellamor devices`)")
        .option("area", "--area", "AREA", K::Text, "x,y,w,h in points on the main display")
        .option("camera", "--camera", "CAMERA", K::Text,
                "A camera (\"default\", or a unique id / name from `vellamor devices`)")
        .option("secs", "--secs", "SECS", K::F64, "How long to run the preview, seconds", &d_preview_secs())
        .option("output", "-o,--output", "OUTPUT", K::Path, "The PNG file to write", nullptr, true);
    SubBuilder(*t, "resize-window",
               "Resize a window (id, name, or pid:<process id>; see `vellamor devices`) to WxH points", kRecording)
        .positional("window", "WINDOW", K::Text, true, "Window id, name, or pid:<process id>")
        .positional("size", "SIZE", K::Text, true, "The new size, WxH in points");
    SubBuilder(*t, "check-masks", "List where content under a blur/pixelate mask moves (\"data may be visible\")",
               kEditing)
        .positional("project", "PROJECT", K::Path, true, kPackage);
    SubBuilder(*t, "devices", "List displays, windows, cameras and microphones", kRecording);
    SubBuilder(*t, "permissions", "Show what this session lets Vellamor record (screen, sound, camera, keys)",
               kRecording)
        .flag("request", "--request", "Ask on this terminal whether key presses may be recorded, and keep the answer");
    // Without --tone there is no value to fall back on: convert passes an empty optional, not a
    // frequency of 0.
    SubBuilder(*t, "synth", "Write a synthetic recording package (no permissions needed)", kDiagnostics)
        .positional("output", "OUTPUT", K::Path, true, "The package folder to write")
        .option("duration", "--duration", "DURATION", K::F64, "Length in seconds", &d_synth_duration())
        .option("width", "--width", "WIDTH", K::U32, "Recording width in pixels", &d_synth_width())
        .option("height", "--height", "HEIGHT", K::U32, "Recording height in pixels", &d_synth_height())
        .flag("device", "--device", "Make it a phone recording (portrait sizes get a phone frame)")
        .option("tone", "--tone", "TONE", K::F64, "Add a system-audio track: a sine tone at this many Hz");
    SubBuilder(*t, "import", "Import a video file as a new editable project", kEditing)
        .positional("video", "VIDEO", K::Path, true, "The video file to import")
        .option("dir", "--dir", "DIR", K::Path, "Where to put the project (default: the projects folder)");
    SubBuilder(*t, "demo", "Create (or refresh) the demo project and print its path", kEditing)
        .option("dir", "--dir", "DIR", K::Path, "Where to put the project (default: the projects folder)");

    // The built-in help subcommand: the help of the subcommand named after it.
    t->help = app.add_subcommand("help", "Print this message or the help of the given subcommand");
    t->help->group(kHelpGroup);
    t->help->add_option("SUBCOMMAND", t->help_topic, "The subcommand whose help to show")->type_name("");
    return t;
}

// ------------------------------------------------------------ conversion

util::Result<double> f64_of(const Sub& s, std::string_view id) {
    const Arg& a = s.get(id);
    return parse_f64(a.opt->count() ? a.raw : a.default_text);
}
util::Result<uint32_t> u32_of(const Sub& s, std::string_view id) {
    const Arg& a = s.get(id);
    const std::string& text = a.opt->count() ? a.raw : a.default_text;
    auto v = parse_u32(text);
    // parse_u32 gives no reason for a failure, so the message is made here, with the argument's id
    // in it.
    if (!v) return util::failf("invalid value '{}' for {}", text, a.id);
    return *v;
}
util::Result<std::optional<double>> opt_f64(const Sub& s, std::string_view id) {
    // Tested first because an absent option without a default has empty text, which f64_of would
    // report as an error instead of as "not given".
    if (!s.given(id)) return std::optional<double>{};
    return std::optional<double>(TRY(f64_of(s, id)));
}
util::Result<std::optional<uint32_t>> opt_u32(const Sub& s, std::string_view id) {
    if (!s.given(id)) return std::optional<uint32_t>{};
    return std::optional<uint32_t>(TRY(u32_of(s, id)));
}
std::string text_of(const Sub& s, std::string_view id) {
    const Arg& a = s.get(id);
    return a.opt->count() ? a.raw : a.default_text;
}
// Ignores any default text: an absent option gives nullopt. An argument whose default matters is
// read with text_of, as "engine" is.
std::optional<std::string> opt_text(const Sub& s, std::string_view id) {
    if (!s.given(id)) return std::nullopt;
    return s.get(id).raw;
}
// Reads the typed text without a fallback, so it is meant for required arguments, whose presence
// the parse has already enforced. Optional paths go through opt_path.
Path path_of(const Sub& s, std::string_view id) { return Path(s.get(id).raw); }
std::optional<Path> opt_path(const Sub& s, std::string_view id) {
    if (!s.given(id)) return std::nullopt;
    return Path(s.get(id).raw);
}
bool flag_of(const Sub& s, std::string_view id) { return s.given(id); }

// Builds the Cmd for the subcommand at this table index. The fields are filled by position, so
// their order must match the struct's: two swapped flags would still compile. TRY leaves the
// function with the error as soon as one value fails to convert, and parse reports that error like
// a syntax error.
util::Result<Cmd> convert(std::size_t index, const Sub& s) {
    switch (index) {
        case 0: return Cmd{Cmd::Frame{opt_path(s, "project"), flag_of(s, "synthetic"), TRY(f64_of(s, "time")),
                                      TRY(u32_of(s, "height")), opt_text(s, "style"), path_of(s, "output")}};
        case 1: return Cmd{Cmd::CheckBackground{opt_path(s, "project"), flag_of(s, "synthetic"),
                                                TRY(f64_of(s, "time")), TRY(u32_of(s, "height"))}};
        case 2: return Cmd{Cmd::AudioCheck{path_of(s, "path"), TRY(f64_of(s, "freq")), s.get("require").list,
                                           TRY(f64_of(s, "min_seconds"))}};
        case 3: return Cmd{Cmd::Export{opt_path(s, "project"), flag_of(s, "synthetic"), opt_path(s, "output"),
                                       opt_text(s, "format"), TRY(opt_u32(s, "height")), TRY(opt_u32(s, "fps")),
                                       opt_text(s, "quality"), opt_text(s, "codec"), TRY(opt_u32(s, "target_mb"))}};
        case 4: return Cmd{Cmd::Record{TRY(opt_u32(s, "display")), TRY(opt_u32(s, "window")), opt_text(s, "area"),
                                       opt_text(s, "device"), flag_of(s, "pattern"), flag_of(s, "mic"),
                                       flag_of(s, "no_system_audio"), flag_of(s, "camera"),
                                       TRY(opt_f64(s, "duration")), TRY(u32_of(s, "fps")), opt_path(s, "dir"),
                                       opt_text(s, "name"), flag_of(s, "hide_icons"), flag_of(s, "hide_dock")}};
        case 5:
            // Adds up the three booleans, so any two together make at least 2 and are refused:
            // `gui --record --stop` fails, while plain `gui` gives 0 and passes. This rule spans
            // several arguments, which the validators, each seeing one value, cannot express.
            if (flag_of(s, "record") + flag_of(s, "stop") + s.given("project") > 1)
                return util::fail("give one of PROJECT, --record and --stop");
            return Cmd{Cmd::Gui{opt_path(s, "project"), flag_of(s, "record"), flag_of(s, "stop")}};
        case 6: return Cmd{Cmd::Snapshot{opt_path(s, "project"), opt_text(s, "tab"), opt_text(s, "select"),
                                         flag_of(s, "export_sheet"), flag_of(s, "fresh"), flag_of(s, "light"),
                                         TRY(f64_of(s, "at")), flag_of(s, "window"), flag_of(s, "recents"),
                                         opt_text(s, "live"), TRY(opt_f64(s, "splash")), opt_text(s, "size"),
                                         flag_of(s, "feedback"), flag_of(s, "whats_new"), flag_of(s, "share"),
                                         path_of(s, "output")}};
        case 7: return Cmd{Cmd::Icon{path_of(s, "output"), TRY(opt_u32(s, "png"))}};
        case 8: return Cmd{Cmd::Wallpaper{path_of(s, "output")}};
        case 9: return Cmd{Cmd::Denoise{path_of(s, "input"), path_of(s, "output")}};
        case 10: return Cmd{Cmd::BenchPreview{path_of(s, "project"), TRY(u32_of(s, "width")), TRY(u32_of(s, "height"))}};
        case 11: return Cmd{Cmd::Transcribe{path_of(s, "project"), text_of(s, "engine")}};
        case 12: return Cmd{Cmd::Preview{opt_text(s, "window"), opt_text(s, "area"), opt_text(s, "camera"),
                                         TRY(f64_of(s, "secs")), path_of(s, "output")}};
        case 13: return Cmd{Cmd::ResizeWindow{text_of(s, "window"), text_of(s, "size")}};
        case 14: return Cmd{Cmd::CheckMasks{path_of(s, "project")}};
        case 15: return Cmd{Cmd::Devices{}};
        case 16: return Cmd{Cmd::Permissions{flag_of(s, "request")}};
        case 17: return Cmd{Cmd::Synth{path_of(s, "output"), TRY(f64_of(s, "duration")), TRY(u32_of(s, "width")),
                                       TRY(u32_of(s, "height")), flag_of(s, "device"), TRY(opt_f64(s, "tone"))}};
        case 18: return Cmd{Cmd::Import{path_of(s, "video"), opt_path(s, "dir")}};
        case 19: return Cmd{Cmd::Demo{opt_path(s, "dir")}};
        // Reached only if the table holds a subcommand that has no case above.
        default: return util::fail("unknown subcommand");
    }
}

// ------------------------------------------------------------ reporting

// The subcommand a failure concerns: the one being parsed, else the top.
const CLI::App* concerned(const CLI::App* top) {
    // Called without a filter, this lists the subcommands the parse reached. It is empty when the
    // error came before any of them, as with an unknown top-level option, and the report then uses
    // the program's own usage line.
    auto subs = top->get_subcommands();
    return subs.empty() ? top : subs.front();
}

std::string usage_of(const CLI::App* top, const CLI::App* app) {
    // A subcommand's usage line starts with the program name and then the subcommand's, so that it
    // can be typed as shown.
    std::string name = app == top ? std::string(kProgram) : std::string(kProgram) + " " + app->get_name();
    return CLI::Formatter().make_usage(app, name);
}

// CLI11 calls this from App::exit for a failed parse. The text has three parts: the error, the
// usage line of the subcommand concerned, and where to find its help.
std::string failure_text(const CLI::App* top, const CLI::Error& e) {
    const CLI::App* app = concerned(top);
    std::string name = app == top ? std::string(kProgram) : std::string(kProgram) + " " + app->get_name();
    return fmt::format("error: {}\n\n{}\nFor more information, try '{} --help'.\n", e.what(), usage_of(top, app), name);
}

// Gives errors found after a successful parse the same layout as failure_text. The caller names
// the subcommand, as no CLI11 error is involved. The text goes to the error output and the exit
// code is 2, as for a failed parse.
ParseExit malformed(const std::string& what, const CLI::App* top, const CLI::App* app) {
    std::string name = app == top ? std::string(kProgram) : std::string(kProgram) + " " + app->get_name();
    return ParseExit{2, "", fmt::format("error: {}\n\n{}\nFor more information, try '{} --help'.\n", what,
                                        usage_of(top, app), name)};
}

}  // namespace

// Returns a Cli to run, or a ParseExit with the exit code and the texts for standard output and
// standard error. It prints nothing itself. The table is local, so whatever goes into the result
// is copied out of it before it is destroyed.
std::variant<Cli, ParseExit> parse(const std::vector<std::string>& args) {
    auto table = build_table();
    CLI::App& app = *table->app;
    // CLI11 takes the arguments in reverse order, the last one first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out, err;
        // Help and version requests also arrive as exceptions: exit writes their text to `out` and
        // returns 0. Real errors go to `err` with various CLI11 codes, which are all folded into
        // 2.
        int code = app.exit(e, out, err);
        return ParseExit{code == 0 ? 0 : 2, out.str(), err.str()};
    }

    // Handled before the loop, which goes through `subs` only. Without this, `help` would match
    // nothing there and come out as an empty Cli, the same as a call with no subcommand.
    if (table->help->parsed()) {
        // The top-level screen itself (App::help would show the selected `help`).
        if (table->help_topic.empty())
            return ParseExit{0, app.get_formatter()->make_help(&app, kProgram, CLI::AppFormatMode::Normal), ""};
        // `help help` needs its own test because the help subcommand is not in `subs`.
        if (table->help_topic == "help") return ParseExit{0, table->help->help(kProgram), ""};
        for (const Sub& s : table->subs)
            if (s.app->get_name() == table->help_topic)
                return ParseExit{0, s.app->help(kProgram), ""};
        // The topic is an ordinary text argument to CLI11, so an unknown name such as `help foo`
        // parses without complaint and is reported here.
        return malformed(fmt::format("unrecognized subcommand '{}'", table->help_topic), &app, table->help);
    }

    for (std::size_t i = 0; i < table->subs.size(); ++i) {
        const Sub& s = table->subs[i];
        if (!s.app->parsed()) continue;
        // i is the position in the table and therefore also the case number in convert.
        auto cmd = convert(i, s);
        if (!cmd) {
            // Reported like a parse error, against a freshly built table.
            auto fresh = build_table();
            // The same index fits the fresh table because build_table adds the subcommands in one
            // fixed order.
            return malformed(cmd.error().joined(), fresh->app.get(), fresh->subs[i].app);
        }
        return Cli{std::move(*cmd)};
    }
    // No subcommand was used, which the footer describes as opening the app.
    return Cli{};
}

const char* command_name(const Cmd& cmd) {
    // Indexed by the variant's alternative, so the names must follow the order of the types in
    // Cmd: index 4 is "record". They repeat the names in build_table, and a renamed subcommand has
    // to be changed in both places.
    static constexpr const char* kNames[] = {
        "frame",         "check-background", "audio-check", "export",      "record",        "gui",     "snapshot",
        "icon",          "wallpaper",        "denoise",     "bench-preview", "transcribe",  "preview", "resize-window",
        "check-masks",   "devices",          "permissions", "synth",       "import",        "demo"};
    return kNames[cmd.v.index()];
}

}  // namespace cli
