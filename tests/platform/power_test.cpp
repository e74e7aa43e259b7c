/*
 * Writes lid button state files into a temporary directory and checks the answer `lid_closed`
 * reads from them: one closed lid is enough for true, while a missing directory, no buttons, or
 * empty or unknown text count as open.
 */
#include "platform/power.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void button(const fs::path& dir, const std::string& name, const std::string& text) {
    fs::create_directories(dir / name);
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // it is read.
    std::ofstream(dir / name / "state") << text;
}

TEST(LidState, ReadsTheAcpiLidButtons) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> buttons;
        bool closed;
    };
    const std::vector<Case> cases = {
        {"no lid at all", {}, false},
        {"open", {{"LID0", "state:      open\n"}}, false},
        {"closed", {{"LID0", "state:      closed\n"}}, true},
        {"one of two closed", {{"LID0", "state:      open\n"}, {"LID1", "state:      closed\n"}}, true},
        {"unreadable text", {{"LID", "garbage"}}, false},
        {"empty state", {{"LID", ""}}, false},
    };
    for (const auto& c : cases) {
        // A fresh directory per case keeps one case's buttons out of the next.
        test_support::TempDir tmp;
        const fs::path dir = tmp.path() / "lid";
        fs::create_directories(dir);
        for (const auto& [name, text] : c.buttons) button(dir, name, text);
        EXPECT_EQ(platform::power::lid_closed(dir), c.closed) << c.what;
    }
    test_support::TempDir tmp;
    EXPECT_FALSE(platform::power::lid_closed(tmp.path() / "missing"));
}

}  // namespace
