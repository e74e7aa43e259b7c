// The whisper.cpp speech models the program offers (base, small, medium):
// where their files live, whether a file is complete, the best one present,
// and downloading one with curl, checked against a pinned digest. Also the
// shared progress record of a download or transcription.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace whisper {

// Shared between the worker that transcribes (the only writer) and the user
// interface, which polls both fields without a lock. A fresh record is all 0.
struct Progress {
    std::atomic<uint32_t> value{0};  // progress of the current phase in thousandths, 0..1000
    std::atomic<uint32_t> phase{0};  // 0 downloading the speech model, 1 transcribing
};

inline constexpr uint32_t kPhaseDownloading = 0;
inline constexpr uint32_t kPhaseTranscribing = 1;

// One model size. Its code is the byte that `transcribe::Engine` stores.
class Model {
public:
    enum Code : uint8_t { Base = 0, Small = 1, Medium = 2 };

    constexpr Model(Code code) : code_(code) {}
    // The model with that code, or none for any other byte.
    static std::optional<Model> from_code(uint8_t code);

    constexpr Code code() const { return code_; }
    // "base", "small", "medium".
    std::string_view name() const;
    // Bytes a download is expected to have; only progress is computed from it.
    uint64_t expected_size() const;
    // 90 % of the expected size: a file counts as complete only above it.
    uint64_t min_size() const;
    // <models_dir>/ggml-<name>.bin.
    std::filesystem::path path() const;
    // The file exists and is strictly larger than the minimum size.
    bool is_downloaded() const;

    constexpr bool operator==(const Model&) const = default;

private:
    Code code_;
};

// Largest first: the order in which the best model is looked for.
inline constexpr std::array<Model, 3> kModelsLargestFirst{Model::Medium, Model::Small, Model::Base};

// "models" in the data folder ($XDG_DATA_HOME/vellamor, by default
// ~/.local/share/vellamor). Creates nothing.
std::filesystem::path models_dir();

// The largest complete model (medium, small, base), or none.
std::optional<Model> best_downloaded();

// The public repository of whisper.cpp's ggml model files. VELLAMOR_MODEL_URL
// replaces it (a mirror, or a local server in tests); no slash at the end.
inline constexpr std::string_view kDefaultModelBase = "https://huggingface.co/ggerganov/whisper.cpp";
std::string model_base_url();

// Makes sure the model's file is present and returns its path. A complete
// file is returned at once without touching `counter`. Otherwise the file is
// fetched with /usr/bin/curl into "ggml-<name>.bin.part" beside it while
// `counter` shows the progress in thousandths (never above 990), checked
// against the model's pinned size and SHA-256, and renamed into place. Only
// https addresses are used (plain http only to a loopback host, for tests);
// one download of a model runs at a time (a lock on the part file; a second
// caller waits and then finds the file complete). A failed download leaves
// neither a part file nor a model file behind. A download that cannot
// connect within 20 s, moves less than 1 kB/s for 30 s or takes over two
// hours ends. Blocks the calling thread.
// Errors: "couldn't download the Whisper {} model: {}" with the reason in the
// program's words ("no network", "the server answered HTTP 404", "the
// download timed out" ...), "... damaged download ..." for wrong bytes, "the downloaded Whisper {}
// model is incomplete", "starting the model download" over the system's
// error, and the system's errors of creating the folder or renaming.
util::Result<std::filesystem::path> download(Model model, std::atomic<uint32_t>& counter);

// What one download fetches and how it is checked: `download` fills it from a
// model's table entry; tests use small files of their own.
struct Source {
    std::string name;                // for messages: "base"
    std::filesystem::path target;    // the final file; the part file is "<target stem>.bin.part"
    std::string url;
    uint64_t expected_size = 0;      // for progress
    uint64_t min_size = 0;           // complete only above this
    uint64_t size = 0;               // the pinned exact size
    std::string sha256;              // the pinned digest, 64 lower-case hex digits
    // Limits of the transfer (whole seconds) and how often curl tries again
    // after a passing failure.
    int connect_seconds = 20;
    int low_speed_bytes = 1000;  // per second, over low_speed_seconds
    int low_speed_seconds = 30;
    int max_seconds = 2 * 3600;
    int retries = 3;
};

// A failed curl run in the program's words, from its exit code and what it
// wrote to standard error: "no network", "couldn't connect to the server",
// "the download timed out", "the server answered HTTP 404", ...
std::string curl_failure(int exit_code, std::string_view err_text);

// `download` for an explicit source (steps after the table lookup).
util::Result<std::filesystem::path> download_file(const Source& source, std::atomic<uint32_t>& counter);

// The part file of a target: "ggml-base.bin" -> "ggml-base.bin.part".
std::filesystem::path part_path(const std::filesystem::path& target);

// Whether `path` is a regular file (links followed) strictly larger than
// `min_size`; a file whose size cannot be read does not count.
bool is_complete(const std::filesystem::path& path, uint64_t min_size);

// min(size / expected, 0.99) × 1000, truncated: the counter while curl runs.
uint32_t download_progress(uint64_t size, uint64_t expected);

// Whether curl may be given this address: https, or http to 127.0.0.1,
// localhost or [::1].
bool allowed_url(std::string_view url);

}  // namespace whisper
