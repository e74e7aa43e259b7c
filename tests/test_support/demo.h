// The demo project for a test that opens it. Under CTest the demo is built
// once per run (the vellamor_demo fixture, whose folder VELLAMOR_TEST_DEMO_DIR
// names) and `seed_demo` copies it into the test's projects folder, where
// `vellamor demo --dir <folder>` then finds it ready instead of each test
// spending most of a minute building it. Run on its own, the test builds it.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace test_support {

inline void seed_demo(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const char* built = std::getenv("VELLAMOR_TEST_DEMO_DIR");
    std::error_code ec;
    if (!built || !fs::is_directory(built, ec)) return;
    fs::create_directories(folder, ec);
    for (const auto& e : fs::directory_iterator(built, ec))
        if (e.path().extension() == ".vellamor" && fs::exists(e.path() / "project.json", ec))
            fs::copy(e.path(), folder / e.path().filename(), fs::copy_options::recursive, ec);
}

}  // namespace test_support
