/*
 * Checks the command table from the outside: argument lists go into cli::parse, and out comes
 * either a Cli holding a typed command or a ParseExit with a status, text for standard output and
 * text for errors. The helpers below unpack these two outcomes so that a test can name the command
 * type it expects. Status 0 goes with help and version, 2 with a malformed line. The later tests
 * read the help screens as text and compare them with layout rules, with a list of unwanted words
 * and with the README.
 */
#include "main/cli.h"

#include <gtest/gtest.h>

#include "test_support/files.h"

namespace {

using cli::Cmd;

// Takes the arguments as a vector by value so that tests can write them as a braced list.
std::variant<cli::Cli, cli::ParseExit> parse(std::vector<std::string> args) { return cli::parse(args); }

// Gives the parsed command as type V. A rejected line or another command is recorded with
// ADD_FAILURE, since the ASSERT macros cannot be used in a function that returns a value. The
// default V returned then lets the test go on, so checks after the first failure may fail merely
// as a consequence.
template <typename V>
V cmd_of(std::vector<std::string> args) {
    auto r = parse(args);
    const auto* c = std::get_if<cli::Cli>(&r);
    if (!c) {
        ADD_FAILURE() << "rejected: " << std::get<cli::ParseExit>(r).err;
        return V{};
    }
    if (!c->cmd || !std::holds_alternative<V>(c->cmd->v)) {
        ADD_FAILURE() << "wrong command";
        return V{};
    }
    return std::get<V>(c->cmd->v);
}

int status_of(std::vector<std::string> args) {
    auto r = parse(args);
    if (const auto* e = std::get_if<cli::ParseExit>(&r)) return e->status;
    // No exit status in these tests is negative, so -1 cannot be mistaken for one.
    return -1;  // accepted
}

TEST(CommandTable, NoArgumentsMeansNoCommand) {
    auto r = parse({});
    // An empty command line is accepted, with cmd left unset; it is not an error with a usage
    // text.
    ASSERT_TRUE(std::holds_alternative<cli::Cli>(r));
    EXPECT_FALSE(std::get<cli::Cli>(r).cmd);
    EXPECT_FALSE(cmd_of<Cmd::Gui>({"gui"}).project);
    // Parsing does not look at the disk: a project path that does not exist is accepted as it
    // stands.
    EXPECT_EQ(cmd_of<Cmd::Gui>({"gui", "/no/such/x.vellamor"}).project, cli::Path("/no/such/x.vellamor"));
}

TEST(CommandTable, DefaultsAndTypedValues) {
    auto f = cmd_of<Cmd::Frame>({"frame", "--synthetic", "-o", "a.png"});
    EXPECT_TRUE(f.synthetic);
    EXPECT_EQ(f.time, 2.0);
    EXPECT_EQ(f.height, 1080u);
    EXPECT_FALSE(f.project);
    EXPECT_FALSE(f.style);
    EXPECT_EQ(f.output, cli::Path("a.png"));

    // The same -t is the duration here but the time in frame. Without it the duration stays unset
    // instead of taking a default, as the plain record shows.
    auto r = cmd_of<Cmd::Record>({"record", "-t", "10"});
    EXPECT_EQ(r.duration, 10.0);
    EXPECT_EQ(r.fps, 60u);
    auto plain = cmd_of<Cmd::Record>({"record"});
    // Each of these is an optional, so the chain is true as soon as one of them holds a value.
    EXPECT_FALSE(plain.duration || plain.display || plain.window || plain.area || plain.device || plain.dir ||
                 plain.name);
    EXPECT_FALSE(plain.pattern || plain.mic || plain.no_system_audio || plain.camera || plain.hide_icons ||
                 plain.hide_dock);

    // --require may be repeated, and its values are kept in the order given. Options that hold a
    // single value, such as --fps, are refused when repeated.
    auto a = cmd_of<Cmd::AudioCheck>({"audio-check", "x.mov", "--require", "system", "--require", "mic"});
    EXPECT_EQ(a.require, (std::vector<std::string>{"system", "mic"}));
    EXPECT_EQ(a.freq, 880.0);
    EXPECT_EQ(a.min_seconds, 1.0);
    EXPECT_TRUE(cmd_of<Cmd::AudioCheck>({"audio-check", "x.mov"}).require.empty());

    // A height of 0 passes, so the table itself sets no lower bound on it.
    EXPECT_EQ(cmd_of<Cmd::Export>({"export", "--height", "0"}).height, 0u);
    EXPECT_EQ(cmd_of<Cmd::Frame>({"frame", "-t", "2.5e0", "-o", "x"}).time, 2.5);
    EXPECT_EQ(cmd_of<Cmd::Transcribe>({"transcribe", "p"}).engine, "whisper-base");
    auto s = cmd_of<Cmd::Synth>({"synth", "A"});
    EXPECT_EQ(s.duration, 12.0);
    EXPECT_EQ(s.width, 2560u);
    EXPECT_EQ(s.height, 1600u);
    EXPECT_FALSE(s.tone);
    auto b = cmd_of<Cmd::BenchPreview>({"bench-preview", "p"});
    EXPECT_EQ(b.width, 2400u);
    EXPECT_EQ(b.height, 1500u);
    EXPECT_EQ(cmd_of<Cmd::Preview>({"preview", "-o", "x"}).secs, 2.0);
    EXPECT_EQ(cmd_of<Cmd::Snapshot>({"snapshot", "-o", "x"}).at, 0.0);
    auto bg = cmd_of<Cmd::CheckBackground>({"check-background", "--synthetic"});
    EXPECT_EQ(bg.time, 1.0);
    EXPECT_EQ(bg.height, 400u);
    auto e = cmd_of<Cmd::Export>({"export", "P", "--format", "gif", "--quality", "web-low", "--codec", "prores"});
    EXPECT_EQ(e.format, "gif");
    EXPECT_EQ(e.quality, "web-low");
    EXPECT_EQ(e.codec, "prores");
    EXPECT_EQ(e.project, cli::Path("P"));
}

TEST(CommandTable, MalformedCommandLinesEndWithTwo) {
    // The cases fall into groups: unknown names, missing or surplus arguments, values outside a
    // fixed list, numbers that do not fit their type, and repeats. 4294967296 is one above the
    // largest 32-bit unsigned value. The listed values are matched by case, so "Web" fails. A
    // switch takes no value, not even "=false".
    const std::vector<std::vector<std::string>> bad = {
        {"nosuch"},
        {"frame", "--synthetic"},  // no -o
        {"export", "--version"},
        {"export", "--format", "webm"},
        {"export", "--quality", "Web"},
        {"snapshot", "-o", "x", "--select", "clip"},
        {"icon", "x", "--png", "4294967296"},
        {"icon", "x", "--png", "1.5"},
        {"icon", "x", "--png", "x"},
        {"frame", "-o", "x", "-t", "soon"},
        {"frame", "-o", ""},
        {"denoise", "a"},
        {"resize-window", "12"},
        {"devices", "x"},
        {"record", "--fps", "30", "--fps", "60"},
        {"frame", "-o", "a", "-o", "b"},
        {"frame", "-o", "a", "--synthetic", "--synthetic"},
        {"export", "--synthetic=false"},
        {"resize-window", "12", "800x600", "extra"},
        {"help", "nosuch"},
    };
    for (const auto& args : bad) {
        auto r = parse(args);
        const auto* e = std::get_if<cli::ParseExit>(&r);
        // Has to be an ASSERT: the lines below dereference the pointer, which is null when the
        // line was accepted.
        ASSERT_NE(e, nullptr) << args[0] << " accepted";
        EXPECT_EQ(e->status, 2) << args[0];
        // Errors leave standard output empty, so a script reading it gets no usage text mixed in.
        EXPECT_TRUE(e->out.empty());
        EXPECT_NE(e->err.find("Usage:"), std::string::npos) << e->err;
        EXPECT_NE(e->err.find("--help"), std::string::npos) << e->err;
    }
    // The value a kind rejects lists the possible values.
    auto r = parse({"export", "--format", "webm"});
    EXPECT_NE(std::get<cli::ParseExit>(r).err.find("mp4"), std::string::npos);
    // -o with neither project nor --synthetic passes the table.
    EXPECT_EQ(status_of({"frame", "-o", "x.png"}), -1);
}

TEST(CommandTable, HelpAndVersion) {
    auto v = std::get<cli::ParseExit>(parse({"--version"}));
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "vellamor 0.2.4\n");
    EXPECT_EQ(std::get<cli::ParseExit>(parse({"-V"})).out, "vellamor 0.2.4\n");

    auto h = std::get<cli::ParseExit>(parse({"--help"}));
    EXPECT_EQ(h.status, 0);
    EXPECT_TRUE(h.err.empty());
    // Every subcommand, under its heading, the headings in this order.
    const std::vector<std::pair<const char*, std::vector<const char*>>> groups = {
        {"Recording", {"record", "gui", "preview", "resize-window", "devices", "permissions"}},
        {"Editing", {"denoise", "transcribe", "check-masks", "import", "demo"}},
        {"Export", {"frame", "export", "icon", "wallpaper"}},
        {"Diagnostics", {"check-background", "audio-check", "snapshot", "bench-preview", "synth"}},
        {"Help", {"help"}},
    };
    // The position only moves forward, so finding each heading and name after the last one also
    // proves their order. It advances by one character and not past the whole match, which keeps
    // the newline that the next pattern begins with.
    std::size_t at = 0, listed = 0;
    for (const auto& [group, names] : groups) {
        const auto heading = h.out.find(std::string("\n") + group + ":\n", at);
        ASSERT_NE(heading, std::string::npos) << group << " missing or out of order\n" << h.out;
        at = heading + 1;
        for (const char* name : names) {
            // The trailing blank ends the name, so that "icon" could not match a longer word that
            // starts the same way.
            auto pos = h.out.find(std::string("\n  ") + name + " ", at);
            ASSERT_NE(pos, std::string::npos) << name << " missing or out of order\n" << h.out;
            at = pos + 1;
            listed += std::string_view(name) != "help";
        }
    }
    // Help is left out of the count: 6 + 5 + 4 + 5 = 20.
    EXPECT_EQ(listed, 20u);
    // The places of the files are named.
    for (const char* place : {"~/.config/vellamor", "~/.local/share/vellamor/models", "~/.local/state/vellamor/recovered",
                              "~/Videos/Vellamor"})
        EXPECT_NE(h.out.find(place), std::string::npos) << place;

    auto fh = std::get<cli::ParseExit>(parse({"frame", "--help"}));
    EXPECT_EQ(fh.status, 0);
    // The blank after the 2 matters: without it, "TIME=2.0" or "TIME=25" would pass too.
    EXPECT_NE(fh.out.find("TIME=2 "), std::string::npos) << fh.out;
    EXPECT_NE(fh.out.find("HEIGHT=1080"), std::string::npos);
    EXPECT_EQ(fh.out.find("2.0"), std::string::npos);
    EXPECT_NE(fh.out.find("Playback time in seconds"), std::string::npos);

    auto via_help = std::get<cli::ParseExit>(parse({"help", "frame"}));
    EXPECT_EQ(via_help.status, 0);
    // Both ways of asking must give the same text, character for character.
    EXPECT_EQ(via_help.out, fh.out);
    EXPECT_EQ(std::get<cli::ParseExit>(parse({"help"})).out, h.out);
    EXPECT_EQ(std::get<cli::ParseExit>(parse({"help", "help"})).status, 0);
    auto snap = std::get<cli::ParseExit>(parse({"snapshot", "-h"}));
    EXPECT_EQ(snap.status, 0);
    EXPECT_NE(snap.out.find("Render the UI headlessly to PNG"), std::string::npos);
}

// The argument lines of a help screen without a text: beside it from the
// help's second column on, or on the line below when the argument's names
// fill the first.
std::vector<std::string> undocumented(const std::string& help) {
    // Counted from zero: a text beside its argument starts at index 30 with a blank at index 29.
    constexpr size_t kColumn = 30;
    std::vector<std::string> lines;
    // Cuts the text at its newlines. A last line without one is kept, and a final newline adds no
    // empty line, since the position then equals the size.
    for (size_t at = 0; at < help.size();) {
        const size_t end = help.find('\n', at);
        lines.push_back(help.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? help.size() : end + 1;
    }
    std::vector<std::string> bare;
    bool in_args = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        // Tested before the indent rule below, because a heading starts without a blank and would
        // otherwise switch the section off again. Any other line that is empty or not indented
        // ends the section.
        if (l == "Options:" || l == "Positionals:") {
            in_args = true;
            continue;
        }
        if (l.empty() || l[0] != ' ') {
            in_args = false;
            continue;
        }
        // An argument line has two blanks and then its name. A third blank marks the continuation
        // of a text, which is not an argument of its own.
        if (!in_args || l.size() < 3 || l[2] == ' ') continue;
        const bool beside = l.size() > kColumn && l[kColumn - 1] == ' ' && l[kColumn] != ' ';
        // The next line counts as this argument's text only if it is blank up to the text column
        // and has something after it, so another argument line does not count.
        const bool below = i + 1 < lines.size() && lines[i + 1].starts_with(std::string(kColumn, ' ')) &&
                           lines[i + 1].find_first_not_of(' ') != std::string::npos;
        if (!beside && !below) bare.push_back(l);
    }
    return bare;
}

// Places, programs and key signs of another system, which no help text names.
constexpr const char* kForeign[] = {"Finder", "Dock",  "iPhone", "iPad", "macOS", "Movies", "Library", "this Mac",
                                    "System Settings", "\u2318", "\u2325", "\u2303", "\u21e7"};

TEST(CommandTable, EveryArgumentHasAHelpText) {
    // Kept by hand: a subcommand's help is checked here only once its name is in this list.
    const char* names[] = {"frame",      "check-background", "audio-check", "export",        "record",
                           "gui",        "snapshot",         "icon",        "wallpaper",     "denoise",
                           "bench-preview", "transcribe",    "preview",     "resize-window", "check-masks",
                           "devices",    "permissions",      "synth",       "import",        "demo"};
    for (const char* name : names) {
        auto h = std::get<cli::ParseExit>(parse({name, "--help"}));
        ASSERT_EQ(h.status, 0) << name;
        EXPECT_EQ(undocumented(h.out), std::vector<std::string>{}) << name << ":\n" << h.out;
        // Nothing names a place or program of another system.
        for (const char* foreign : kForeign)
            EXPECT_EQ(h.out.find(foreign), std::string::npos) << name << " says " << foreign;
    }
    const auto top = std::get<cli::ParseExit>(parse({"--help"}));
    for (const char* foreign : kForeign) EXPECT_EQ(top.out.find(foreign), std::string::npos) << "--help says " << foreign;
    const std::string pad(30, ' ');
    // Tries the checker itself on one argument of each sort. "  --fine" is 8 characters long, so
    // 22 more blanks put its text at index 30. The long name reaches 32 characters and has its
    // text on the line below. Only the bare one may be reported.
    EXPECT_EQ(undocumented("Options:\n  --bare\n  --fine" + pad.substr(8) + "text\n  --long-name-filling-the-column\n" +
                           pad + "text\n"),
              std::vector<std::string>{"  --bare"});
}

// The README shows the help as the program prints it, and names the
// transcription engines as the help does.
TEST(CommandTable, TheReadmeAndTheHelpAgree) {
    const std::string readme = test_support::slurp(std::filesystem::path(VELLAMOR_TEST_DATA) / "../../README.md");
    ASSERT_FALSE(readme.empty());
    const auto help = std::get<cli::ParseExit>(parse({"--help"}));
    // The whole screen must stand in the README as one fenced block, so a change to any help text
    // on it needs the same change there. The closing fence follows directly, which relies on the
    // help ending in a newline.
    EXPECT_NE(readme.find("```\n" + help.out + "```\n"), std::string::npos)
        << "README.md's command list differs from `vellamor --help`:\n" << help.out;
    const auto transcribe = std::get<cli::ParseExit>(parse({"transcribe", "--help"}));
    const std::string engines =
        "apple (the built-in recogniser: PocketSphinx here), whisper-base, whisper-small or whisper-medium";
    EXPECT_NE(transcribe.out.find(engines), std::string::npos) << transcribe.out;
    std::string flowed = readme;  // the README wraps its lines
    // Joins lines that continue with a two-blank indent by turning the newline and both blanks
    // into one space. The text shrinks with each replacement, so the loop ends.
    for (size_t at = 0; (at = flowed.find("\n  ", at)) != std::string::npos;) flowed.replace(at, 3, " ");
    EXPECT_NE(flowed.find(engines), std::string::npos);
}

TEST(CommandTable, TheDesktopActionsOfGui) {
    EXPECT_TRUE(cmd_of<Cmd::Gui>({"gui", "--record"}).record);
    EXPECT_TRUE(cmd_of<Cmd::Gui>({"gui", "--stop"}).stop);
    // The two actions exclude each other, and --stop does not go with a project either.
    EXPECT_EQ(status_of({"gui", "--record", "--stop"}), 2);
    EXPECT_EQ(status_of({"gui", "P.vellamor", "--stop"}), 2);
}

TEST(CommandTable, CommandNamesFollowTheTable) {
    // EXPECT_STREQ compares the characters; EXPECT_EQ on C strings would compare the pointers.
    EXPECT_STREQ(cli::command_name(Cmd{Cmd::CheckBackground{}}), "check-background");
    EXPECT_STREQ(cli::command_name(Cmd{Cmd::Demo{}}), "demo");
    EXPECT_STREQ(cli::command_name(Cmd{Cmd::Frame{}}), "frame");
}

}  // namespace
