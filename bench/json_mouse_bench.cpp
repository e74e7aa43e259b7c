// Writing and reading back an hour's mouse log (430,000 events, the logger's
// rate of one sample per 8.333 ms), through our file protocol and, on the
// same events in the same run, through nlohmann-json for comparison.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "project/json_file.h"
#include "project/recording.h"

namespace {

namespace fs = std::filesystem;
using project::recording::MouseEvent;
using project::recording::MouseKind;

// At 8.333 ms apart, the last event lands at 429,999 × 8.333 ≈ 3,583,182 ms, just under an hour.
constexpr std::size_t kEvents = 430000;

// The log comes from a xorshift generator with a fixed seed, so each run measures the same events.
// The seed must not be zero: the shifts and XORs would then give zero forever.
std::vector<MouseEvent> make_log() {
    std::vector<MouseEvent> log;
    log.reserve(kEvents);
    uint64_t seed = 0x9e3779b97f4a7c15ull;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    double x = 1440, y = 900;
    bool held = false;
    for (std::size_t i = 0; i < kEvents; ++i) {
        MouseEvent e;
        e.t = static_cast<double>(i) * 8.333;
        const uint64_t r = next();
        // About one event in 97 flips `held` and becomes a press or a release at the unchanged
        // position. The flip comes first, so Down and Up alternate, starting with Down, and the
        // moves between them are drags.
        if (r % 97 == 0) {
            held = !held;
            e.kind = held ? MouseKind::Down : MouseKind::Up;
            e.button = (r >> 8) % 5 == 0 ? 1 : 0;
        } else {
            // The remainder 0 to 20 becomes a step of -5 to 5 in halves: 3 gives (3 - 10) × 0.5 =
            // -3.5. The cast to int must come before the subtraction, which would wrap around in
            // unsigned arithmetic.
            x += static_cast<double>(static_cast<int>((r >> 16) % 21) - 10) * 0.5;
            y += static_cast<double>(static_cast<int>((r >> 24) % 21) - 10) * 0.5;
            e.kind = held ? MouseKind::Drag : MouseKind::Move;
        }
        e.x = x;
        e.y = y;
        e.cursor = static_cast<uint32_t>((r >> 32) % 3);
        log.push_back(e);
    }
    return log;
}

// Built on the first call and shared afterwards. The benchmarks call it ahead of their loops,
// which keeps the generation out of the measured time.
const std::vector<MouseEvent>& log_data() {
    static const std::vector<MouseEvent> log = make_log();
    return log;
}

struct BenchDir {
    fs::path path;
    BenchDir() {
        std::string tmpl = (fs::temp_directory_path() / "vellamor-bench-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so `path` can be set from the
        // string only afterwards.
        if (!::mkdtemp(tmpl.data())) std::abort();
        path = tmpl;
    }
    ~BenchDir() {
        // The error code overload keeps a failed removal from throwing out of the destructor,
        // which would end the program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Indexed by the numeric value of MouseKind in both directions, so the order here must follow the
// enum's.
constexpr const char* kKindNames[] = {"move", "drag", "down", "up"};

nlohmann::json to_nlohmann(const std::vector<MouseEvent>& log) {
    nlohmann::json arr = nlohmann::json::array();
    // The json type has no reserve of its own; the underlying array is reached to avoid regrowing
    // it while 430,000 objects are added.
    arr.get_ref<nlohmann::json::array_t&>().reserve(log.size());
    for (const MouseEvent& e : log) {
        arr.push_back({{"t", e.t},
                       {"x", e.x},
                       {"y", e.y},
                       {"kind", kKindNames[static_cast<int>(e.kind)]},
                       {"button", e.button},
                       {"cursor", e.cursor}});
    }
    return arr;
}

// A missing time, position or kind throws, while a missing button or cursor becomes 0. A kind that
// matches none of the four names leaves the event's default in place.
std::vector<MouseEvent> from_nlohmann(const nlohmann::json& arr) {
    std::vector<MouseEvent> log;
    log.reserve(arr.size());
    for (const auto& o : arr) {
        MouseEvent e;
        e.t = o.at("t").get<double>();
        e.x = o.at("x").get<double>();
        e.y = o.at("y").get<double>();
        const std::string& kind = o.at("kind").get_ref<const std::string&>();
        for (int k = 0; k < 4; ++k) {
            if (kind == kKindNames[k]) e.kind = static_cast<MouseKind>(k);
        }
        e.button = o.value("button", uint8_t{0});
        e.cursor = o.value("cursor", uint32_t{0});
        log.push_back(e);
    }
    return log;
}

void BM_MouseLogWrite_Ours(benchmark::State& state) {
    const auto& log = log_data();
    BenchDir dir;
    const fs::path target = dir.path / "mouse.json";
    for (auto _ : state) {
        auto st = project::write_json(target, log);
        if (!st) state.SkipWithError(st.error().joined().c_str());
    }
    // Read before `dir` goes out of scope and deletes the file.
    state.counters["bytes"] = static_cast<double>(fs::file_size(target));
}

void BM_MouseLogRead_Ours(benchmark::State& state) {
    const auto& log = log_data();
    BenchDir dir;
    const fs::path target = dir.path / "mouse.json";
    // The file is written once before the loop, so the timing covers reading and parsing alone.
    if (!project::write_json(target, log)) std::abort();
    for (auto _ : state) {
        auto back = project::read_json<std::vector<MouseEvent>>(target);
        // Compares the number of events, not their contents.
        if (!back || back->size() != log.size()) state.SkipWithError("read back failed");
        benchmark::DoNotOptimize(back);
    }
}

void BM_MouseLogWrite_Nlohmann(benchmark::State& state) {
    const auto& log = log_data();
    BenchDir dir;
    const fs::path target = dir.path / "mouse.json";
    for (auto _ : state) {
        // Building the json tree and printing it with an indent of 2 are both part of the measured
        // time, as is the write.
        const std::string text = to_nlohmann(log).dump(2);
        auto st = project::write_text_atomic(target, text);
        if (!st) state.SkipWithError(st.error().joined().c_str());
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(target));
}

void BM_MouseLogRead_Nlohmann(benchmark::State& state) {
    const auto& log = log_data();
    BenchDir dir;
    const fs::path target = dir.path / "mouse.json";
    if (!project::write_text_atomic(target, to_nlohmann(log).dump(2))) std::abort();
    for (auto _ : state) {
        auto text = project::read_text(target);
        if (!text) std::abort();
        // Two stages are timed here after the file is read: parsing the text into a json tree,
        // then copying that into events.
        auto back = from_nlohmann(nlohmann::json::parse(*text));
        if (back.size() != log.size()) state.SkipWithError("read back failed");
        benchmark::DoNotOptimize(back);
    }
}

}  // namespace

// Real time is used so that waiting for the disk counts too, which CPU time would leave out.
BENCHMARK(BM_MouseLogWrite_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MouseLogRead_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MouseLogWrite_Nlohmann)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MouseLogRead_Nlohmann)->Unit(benchmark::kMillisecond)->UseRealTime();
