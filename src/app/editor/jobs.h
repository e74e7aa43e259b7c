// The editor's export and transcription jobs: each runs on a worker thread
// that the editor starts; the editor's tick notices the end without waiting,
// records the outcome and reports it on the status line.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/editor/clock.h"
#include "app/editor/player.h"
#include "export/job.h"
#include "transcribe/models.h"

namespace app::editor {

// An export in progress.
struct ExportRun {
    std::shared_ptr<player::AtomicF64> progress;  // 0..1, written by the worker
    std::shared_ptr<std::atomic<bool>> cancel;    // set by the export sheet
    std::optional<std::future<util::Result<export_::Stats>>> handle;
    std::filesystem::path output;
    Instant started{};
};

// The outcome of a finished export: the file and its stats, or the error text.
using ExportOutcome = std::variant<std::pair<std::filesystem::path, export_::Stats>, std::string>;

struct ExportState {
    std::optional<ExportRun> run;
    std::optional<ExportOutcome> last;  // none while one runs and before the first
    std::vector<export_::Job> queue;    // shapes of a social batch still to export
    std::size_t total = 0;              // shapes in the current batch; 0 without one
    std::size_t written = 0;            // shapes of the current batch exported without error
    bool sheet_open = false;
};

// Progress of a transcription: thousandths and phase (0 downloading the
// model, 1 transcribing), written by the worker.
using TranscribeProgress = whisper::Progress;

// Transcribes a package with an engine byte; the number of words written.
using Transcriber = std::function<util::Result<std::size_t>(const std::filesystem::path& package, uint8_t engine,
                                                            TranscribeProgress& progress)>;

// The running transcription: the word count or the error (an exception
// stored in the future is a crashed worker).
using Transcription = std::future<util::Result<std::size_t>>;

// The transcription driver of this build.
Transcriber default_transcriber();
// The engine a session starts with: the largest downloaded speech model, else base (0).
uint8_t best_engine();

// The label of an export height: "Native", "1440p (2K)", "4K", else "{}p".
std::string res_label(uint32_t height);

// "<stem>-<shape>.<ext>" beside the package for a social-batch shape.
std::filesystem::path shape_output(const std::filesystem::path& package, std::string_view shape,
                                   const project::model::ExportSettings& settings);

}  // namespace app::editor
