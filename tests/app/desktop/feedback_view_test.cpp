// The feedback form drawn headless: a long message from an error banner
// breaks to the field's width, and Cancel and Send share height and line.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/desktop/feedback.h"
#include "app/kit/context.h"
#include "test_support/headless_gui.h"

namespace {

namespace w = app::widgets;

class FeedbackView : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_GPU(); }
};

TEST_F(FeedbackView, ABannerMessageWrapsAndTheButtonsLineUp) {
    // Both themes run the same checks, so the trace says which of them a failure belongs to.
    for (bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        test_support::HeadlessGui gui({1280, 800}, dark);
        app::feedback::Form form;
        form.open("error banner",
                  "Couldn't export \u201cProduct tour\u201d: the disk is full (No space left on device) while "
                  "writing /home/me/Videos/Vellamor/Product tour.mp4",
                  "Vellamor 0.2.4");
        std::map<std::string, w::Report> seen;
        // Reports are keyed by kind and label, such as primary:Send, and a later pass overwrites
        // an earlier one, so the checks below see the geometry of the last pass. The lambda writes
        // to a local map by reference, so the observer has to come off again before seen goes out
        // of scope.
        w::set_observer([&](const w::Report& r) { seen[std::string(r.kind) + ":" + r.label] = r; });
        for (int i = 0; i < 4; ++i) gui.pass([&] { form.show(); });
        w::set_observer(nullptr);
        ASSERT_TRUE(seen.count("primary:Send"));
        ASSERT_TRUE(seen.count("button:Cancel"));
        ASSERT_TRUE(seen.count("field:message"));
        const auto& send = seen.at("primary:Send");
        const auto& cancel = seen.at("button:Cancel");
        EXPECT_EQ(send.min.y, cancel.min.y);
        EXPECT_EQ(send.max.y, cancel.max.y);
        EXPECT_LT(cancel.max.x, send.min.x);
        // Every line of the message fits the field.
        const auto& field = seen.at("field:message");
        const std::string& text = form.report.message;
        EXPECT_NE(text.find('\n'), std::string::npos);
        // CalcTextSize measures with the font of the current context, so the form's context has to
        // be current here.
        ImGui::SetCurrentContext(gui.context());
        size_t start = 0;
        // The <= lets an empty last line be visited too. For "ab\ncd" start goes 0, 3, 6, and 6 is
        // past the size 5, which ends the loop.
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            // A line has to stay 16 units narrower than the box: a field 400 wide takes text up to
            // 384.
            EXPECT_LE(ImGui::CalcTextSize(text.data() + start, text.data() + end).x, field.max.x - field.min.x - 16)
                << text.substr(start, end - start);
            start = end + 1;
        }
    }
}

}  // namespace
