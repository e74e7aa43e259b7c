// The inspector's tabs drawn headless in the 320-point side panel, dark and
// light, against golden pictures.
#include <gtest/gtest.h>

#include "app/inspector/inspector.h"
#include "inspector_host.h"
#include "test_support/golden.h"

namespace {

using app::editor::InspectorTab;
using test_support::InspectorHost;

struct Tab {
    InspectorTab tab;
    const char* name;
};

class InspectorSnapshots : public ::testing::TestWithParam<Tab> {
protected:
    void SetUp() override { REQUIRE_GPU(); }
};

TEST_P(InspectorSnapshots, MatchTheGoldens) {
    const Tab t = GetParam();
    for (bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        InspectorHost h({}, dark, 900);
        ASSERT_TRUE(h.ed);
        // The waveform decides the audio captions and the "Cut silences" button.
        {
            std::unique_lock lock(h.ed->peaks->mutex);
            ASSERT_TRUE(h.ed->peaks->ready.wait_for(lock, std::chrono::seconds(60),
                                                    [&] { return h.ed->peaks->value.has_value(); }));
        }
        h.ed->inspector_tab = t.tab;
        for (int i = 0; i < 4; ++i) h.pass();
        const auto pic = h.gui.picture();
        test_support::Rgba shot{pic.width, pic.height, pic.px};
        EXPECT_TRUE(test_support::matches_golden(fmt::format("inspector/{}-{}", t.name, dark ? "dark" : "light"),
                                                 shot));
    }
}

INSTANTIATE_TEST_SUITE_P(Tabs, InspectorSnapshots,
                         ::testing::Values(Tab{InspectorTab::Cursor, "cursor"}, Tab{InspectorTab::Camera, "camera"},
                                           Tab{InspectorTab::Audio, "audio"}, Tab{InspectorTab::Keys, "keys"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
