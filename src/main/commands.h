// The command bodies, one per subcommand, and the dispatch between them.
// Every body returns success or an error value and never ends the process;
// results go to standard output, progress, timings and notes to standard
// error, and a failure is reported once, by the entry point.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "main/cli.h"
#include "util/error.h"

namespace cli {

// Parses the process arguments, runs the one command they name and returns
// the exit status: 0 success, help or version; 1 a command's failure (with
// the "Error:" report on standard error); 2 a malformed command line.
int run(int argc, char** argv);

// Runs the command of a parsed command line (the application without one).
util::Status dispatch(const Cli& cli);

// The error of a command whose subsystem this build does not have yet.
util::Status not_yet(std::string_view what);

// Writes text to standard output / standard error as it is.
void out(std::string_view text);
void err(std::string_view text);

util::Status frame_cmd(const Cmd::Frame& c);
util::Status check_background_cmd(const Cmd::CheckBackground& c);
util::Status audio_check(const Cmd::AudioCheck& c);
util::Status export_cmd(const Cmd::Export& c);
util::Status record_cmd(const Cmd::Record& c);
util::Status gui_cmd(const Cmd::Gui& c);
util::Status snapshot_cmd(const Cmd::Snapshot& c);
util::Status icon_cmd(const Cmd::Icon& c);
util::Status wallpaper_cmd(const Cmd::Wallpaper& c);
util::Status denoise_cmd(const Cmd::Denoise& c);
util::Status bench_preview_cmd(const Cmd::BenchPreview& c);
util::Status transcribe_cmd(const Cmd::Transcribe& c);
util::Status preview_cmd(const Cmd::Preview& c);
util::Status resize_window_cmd(const Cmd::ResizeWindow& c);
util::Status check_masks_cmd(const Cmd::CheckMasks& c);
util::Status devices_cmd(const Cmd::Devices& c);
util::Status permissions_cmd(const Cmd::Permissions& c);
util::Status synth_cmd(const Cmd::Synth& c);
util::Status import_cmd(const Cmd::Import& c);
util::Status demo_cmd(const Cmd::Demo& c);

// Writes 8-bit straight-alpha RGBA pixels in the format the file's extension
// names (PNG; other extensions are refused with a message naming them).
util::Status write_image(const std::filesystem::path& path, uint32_t width, uint32_t height,
                         const std::vector<uint8_t>& rgba);

}  // namespace cli
