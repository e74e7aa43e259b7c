/*
 * Turns the program's arguments into one command and that command's result into the exit code.
 * `run` parses first, and an exit asked for by the parser returns before any file is moved.
 * Otherwise it moves old files, writing whatever text that returns to stderr without stopping,
 * installs the recorder's recovery and only then calls `dispatch`. `dispatch` picks the command
 * function by the type held in the parsed variant.
 */
#include <cstdio>
#include <variant>

#include "main/commands.h"
#include "project/old_places.h"
#include "recorder/journal.h"

namespace cli {

namespace {

// Merges the call operators of several lambdas into one object, so that `std::visit` finds the
// right one by overload resolution. `dispatch` passes no catch-all lambda, so a variant
// alternative that none of them accepts fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace

void out(std::string_view text) {
    // A string_view need not end in a null byte, so the length is passed explicitly.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void err(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

util::Status not_yet(std::string_view what) {
    return util::failf("{} is not available in this build yet", what);
}

util::Status dispatch(const Cli& cli) {
    // No command on the command line means the windowed application with default options.
    if (!cli.cmd) return gui_cmd(Cmd::Gui{});
    return std::visit(Overloaded{
                          [](const Cmd::Frame& c) { return frame_cmd(c); },
                          [](const Cmd::CheckBackground& c) { return check_background_cmd(c); },
                          [](const Cmd::AudioCheck& c) { return audio_check(c); },
                          [](const Cmd::Export& c) { return export_cmd(c); },
                          [](const Cmd::Record& c) { return record_cmd(c); },
                          [](const Cmd::Gui& c) { return gui_cmd(c); },
                          [](const Cmd::Snapshot& c) { return snapshot_cmd(c); },
                          [](const Cmd::Icon& c) { return icon_cmd(c); },
                          [](const Cmd::Wallpaper& c) { return wallpaper_cmd(c); },
                          [](const Cmd::Denoise& c) { return denoise_cmd(c); },
                          [](const Cmd::BenchPreview& c) { return bench_preview_cmd(c); },
                          [](const Cmd::Transcribe& c) { return transcribe_cmd(c); },
                          [](const Cmd::Preview& c) { return preview_cmd(c); },
                          [](const Cmd::ResizeWindow& c) { return resize_window_cmd(c); },
                          [](const Cmd::CheckMasks& c) { return check_masks_cmd(c); },
                          [](const Cmd::Devices& c) { return devices_cmd(c); },
                          [](const Cmd::Permissions& c) { return permissions_cmd(c); },
                          [](const Cmd::Synth& c) { return synth_cmd(c); },
                          [](const Cmd::Import& c) { return import_cmd(c); },
                          [](const Cmd::Demo& c) { return demo_cmd(c); },
                      },
                      cli.cmd->v);
}

int run(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    auto parsed = parse(args);
    // The parser may end the run itself, with text for either stream and its own exit status.
    if (auto* exit = std::get_if<ParseExit>(&parsed)) {
        out(exit->out);
        err(exit->err);
        return exit->status;
    }
    // Files of earlier builds at macOS-style places move to the Linux ones
    // before any command looks for them.
    err(project::old_places::move_all());
    // Nothing here needs a process-wide application object: the windowed
    // shell makes its own when it starts, and headless bodies need none.
    // Every opening of a package finishes a recording whose recorder was killed.
    recorder::install_recovery();
    auto status = dispatch(std::get<Cli>(parsed));
    // A status converts to true on success; a failure is reported on stderr and gives exit code 1.
    if (status) return 0;
    err(status.error().report());
    return 1;
}

}  // namespace cli
