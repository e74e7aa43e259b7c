/*
 * Maps each model size to a table row holding its name, sizes and digest, and derives paths,
 * completeness and download addresses from it. A Model carries only its code, and every lookup
 * goes through entry(). Finding the best model tests files by size alone, without computing a
 * digest. download copies the row into a Source and leaves the transfer to download_file.
 */
#include "transcribe/models.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "platform/dirs.h"
#include "util/env.h"

namespace whisper {

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string_view name;
    uint64_t expected_size;
    uint64_t min_size;
    // The published file, as pinned: exact size and SHA-256.
    uint64_t size;
    std::string_view sha256;
};

// Rows must stay in the order of Model::Code, which is used as the index. The minimum is 90 % of
// the rounded size: 148,000,000 gives 133,200,000, and the real 147,951,465 lies above it.
constexpr std::array<Entry, 3> kEntries{{
    {"base", 148'000'000, 133'200'000, 147'951'465, "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe"},
    {"small", 488'000'000, 439'200'000, 487'601'967,
     "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b"},
    {"medium", 1'533'000'000, 1'379'700'000, 1'533'763'059,
     "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208"},
}};

const Entry& entry(Model m) { return kEntries[m.code()]; }

}  // namespace

std::optional<Model> Model::from_code(uint8_t code) {
    // Keeps a stored byte from indexing past the end of kEntries.
    if (code > Medium) return std::nullopt;
    return Model(static_cast<Code>(code));
}

std::string_view Model::name() const { return entry(*this).name; }
uint64_t Model::expected_size() const { return entry(*this).expected_size; }
uint64_t Model::min_size() const { return entry(*this).min_size; }

fs::path Model::path() const { return models_dir() / ("ggml-" + std::string(name()) + ".bin"); }

bool Model::is_downloaded() const { return is_complete(path(), min_size()); }

bool is_complete(const fs::path& path, uint64_t min_size) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > min_size;
}

fs::path models_dir() { return platform::dirs::data() / "models"; }

std::optional<Model> best_downloaded() {
    for (const Model m : kModelsLargestFirst)
        if (m.is_downloaded()) return m;
    return std::nullopt;
}

std::string model_base_url() {
    auto v = util::env("VELLAMOR_MODEL_URL");
    if (!v || v->empty()) return std::string(kDefaultModelBase);
    // Trailing slashes go because download appends a path that starts with one.
    std::string base = *v;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

fs::path part_path(const fs::path& target) {
    fs::path p = target;
    p += ".part";
    return p;
}

uint32_t download_progress(uint64_t size, uint64_t expected) {
    // Avoids dividing by zero, and reports the same value as the cap below. Otherwise 74,000,000
    // of 148,000,000 gives 500, and a file larger than expected stays at 990.
    if (expected == 0) return 990;
    const double fraction = std::min(static_cast<double>(size) / static_cast<double>(expected), 0.99);
    return static_cast<uint32_t>(fraction * 1000.0);
}

bool allowed_url(std::string_view url) {
    constexpr std::string_view https = "https://", http = "http://";
    // The bare scheme with nothing after it is refused.
    if (url.starts_with(https)) return url.size() > https.size();
    if (!url.starts_with(http)) return false;
    // Plain http only to this machine: the authority is exactly a loopback
    // host with an optional numeric port (no user part that moves the host).
    const std::string_view rest = url.substr(http.size());
    // Cutting at the first of these characters leaves host and port, or the whole rest if none
    // occurs.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    for (const std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
        if (!authority.starts_with(host)) continue;
        // Whatever follows the host name must be nothing or a port. "localhost:8080" leaves
        // ":8080" and passes; "localhost.example" leaves ".example" and "localhost:1@other" leaves
        // ":1@other", and both fail.
        const std::string_view port = authority.substr(host.size());
        if (port.empty()) return true;
        if (port.size() > 1 && port.front() == ':' &&
            std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return true;
    }
    return false;
}

// Sets only what differs between models, so the time limits and retries keep the defaults of
// Source.
util::Result<fs::path> download(Model model, std::atomic<uint32_t>& counter) {
    const Entry& e = entry(model);
    Source s;
    s.name = std::string(e.name);
    s.target = model.path();
    s.url = model_base_url() + "/resolve/main/ggml-" + s.name + ".bin";
    s.expected_size = e.expected_size;
    s.min_size = e.min_size;
    s.size = e.size;
    s.sha256 = std::string(e.sha256);
    return download_file(s, counter);
}

}  // namespace whisper
