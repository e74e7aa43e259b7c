// The share window's five states as the interface draws them, against
// golden pictures: unclaimed, claimed without an export, ready, uploading
// and done.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/editor/editor_fixture.h"
#include "app/editor/sharewin.h"
#include "project/settings.h"
#include "test_support/golden.h"
#include "test_support/headless_gui.h"

namespace {

namespace fs = std::filesystem;

// The flags are separate inputs to the setup in the loop: claimed fills in a handle and a token,
// exported leaves a finished export behind, uploading plants a run, and done sets the last link.
struct State {
    const char* golden;
    bool claimed, exported, uploading, done;
};

TEST(ShareWindowLook, FiveStates) {
    REQUIRE_GPU();
    const State states[] = {
        {"editor/share-unclaimed", false, false, false, false},
        {"editor/share-no-export", true, false, false, false},
        {"editor/share-ready", true, true, false, false},
        {"editor/share-uploading", true, true, true, false},
        {"editor/share-done", true, true, false, true},
    };
    for (const auto& st : states) {
        SCOPED_TRACE(st.golden);
        // A fresh session for each state keeps a run, message or link set for one picture out of
        // the next.
        test_support::Session s;
        s.open(4000);
        auto& ed = *s.ed;
        app::home::Settings settings = app::home::Settings::defaults();
        if (st.claimed) {
            settings.share_handle = "ada-lovelace";
            settings.share_token = "tok-ada";
        }
        if (st.exported) {
            const fs::path file = s.home.path() / "P.mp4";
            std::ofstream(file, std::ios::binary) << std::string(1000, 'm');
            export_::Stats stats;
            stats.width = 1280;
            stats.height = 720;
            ed.export_state.last = app::editor::ExportOutcome(std::pair{file, stats});
        }
        // Declared outside the branch so that it outlives the drawing: destroying a promise
        // without a value makes its future ready with an error, and the upload would no longer
        // look unfinished.
        std::promise<app::sharewin::Outcome> never;
        if (st.uploading) {
            app::sharewin::Run run;
            // 400 bytes sent of a total of 1000 draws the bar at 0.4, a fixed picture since no
            // worker moves the counter.
            run.sent = std::make_shared<std::atomic<uint64_t>>(400);
            run.cancel = std::make_shared<std::atomic<bool>>(false);
            run.thread = never.get_future();
            run.total = 1000;
            ed.share.run = std::move(run);
            ed.share.message = "Uploading…";
        }
        if (st.done) {
            ed.share.last = share::Shared{"ada-lovelace", "k3x9", "https://vellamor.example/vellamor/ada-lovelace/k3x9"};
            ed.share.message = "Link copied. Paste it anywhere.";
        }
        ed.share.open = true;
        const app::sharewin::Account account{settings, [] {}};
        test_support::HeadlessGui gui({520, 420}, true);
        // The window sizes itself to its content over the first passes.
        for (int i = 0; i < 4; ++i)
            gui.pass([&] { app::sharewin::window(ed, account, {[](std::string_view) {}, [](std::string_view) {}}); });
        auto p = gui.picture();
        // Twice the 520 asked for, so the golden pictures are stored at two pixels per unit.
        ASSERT_EQ(p.width, 1040u);
        EXPECT_TRUE(test_support::matches_golden(st.golden, test_support::Rgba{p.width, p.height, p.px}));
        if (st.uploading) ed.share.run.reset();  // its future never resolves
    }
}

}  // namespace
