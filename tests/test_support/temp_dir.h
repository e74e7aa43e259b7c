// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <array>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vellamor-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Points HOME at a temporary folder for the lifetime of the object, with the
// XDG folder variables unset, so every folder of the program lies inside it.
class TempHome {
public:
    TempHome() {
        for (size_t i = 0; i < kVars.size(); ++i) {
            if (const char* v = std::getenv(kVars[i])) old_[i] = v;
            if (i == 0) ::setenv(kVars[i], dir_.path().c_str(), 1);
            else ::unsetenv(kVars[i]);
        }
    }
    ~TempHome() {
        for (size_t i = 0; i < kVars.size(); ++i) {
            if (old_[i]) ::setenv(kVars[i], old_[i]->c_str(), 1);
            else ::unsetenv(kVars[i]);
        }
    }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    static constexpr std::array<const char*, 6> kVars{"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                                      "XDG_STATE_HOME", "XDG_CACHE_HOME",  "XDG_VIDEOS_DIR"};
    TempDir dir_;
    std::array<std::optional<std::string>, 6> old_;
};

}  // namespace test_support
