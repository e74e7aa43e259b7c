// The inspector drawn headless in the 320-point side panel, dark and light,
// against golden pictures: each tab, and the panels of selected timeline
// items.
#include <gtest/gtest.h>

#include <functional>

#include "app/inspector/inspector.h"
#include "inspector_host.h"
#include "test_support/golden.h"

namespace {

namespace model = project::model;
using app::editor::Editor;
using app::editor::InspectorTab;
using app::editor::Selection;
using test_support::InspectorHost;

// One row of the table below. The name serves twice, as the suffix of the test's name and as part
// of the golden's file name, so it must be unique and hold only letters, digits and underscores,
// which is what GoogleTest accepts in a parameter name.
struct Shot {
    const char* name;
    float height;  // points: the panel's whole content, and little more
    // Readies the session: the tab, items and the selection.
    std::function<void(Editor&)> prepare;
};
// The test's listing shows the shot by name, not as raw bytes.
void PrintTo(const Shot& s, std::ostream* os) { *os << s.name; }

// A tab while nothing is selected.
std::function<void(Editor&)> tab(InspectorTab t, std::function<void(model::Project&)> change = {}) {
    // Captured by value, since the returned function runs long after this call has ended. An empty
    // `change` tests false and skips the edit; calling it would throw.
    return [t, change](Editor& ed) {
        if (change) ed.edit(change);
        ed.inspector_tab = t;
    };
}

// Adds an item with `add` (which returns its id) and selects it.
template <typename Add>
std::function<void(Editor&)> selected(Add add, Selection (*kind)(uint64_t)) {
    // The id exists only once the edit has run, so it is carried out of the inner lambda by
    // reference and the selection is set last. `kind` is a plain function pointer, which lets the
    // table pass static makers such as `&Selection::zoom`.
    return [add, kind](Editor& ed) {
        uint64_t id = 0;
        ed.edit([&](model::Project& p) { id = add(p.timeline); });
        ed.selection = kind(id);
    };
}

const Shot kShots[] = {
    {"cursor", 900, tab(InspectorTab::Cursor)},
    {"camera", 900, tab(InspectorTab::Camera)},
    {"audio", 900, tab(InspectorTab::Audio)},
    {"keys", 900, tab(InspectorTab::Keys)},
    {"captions", 470, tab(InspectorTab::Captions, [](model::Project& p) { p.style.captions.show = true; })},
    {"background", 1240, tab(InspectorTab::Background)},
    {"motion", 760, tab(InspectorTab::Motion)},
    {"slice", 380, selected(
                       [](model::Timeline& t) {
                           // Alone among the item rows, this one changes an item the session
                           // already has instead of adding one. It needs at least one slice in the
                           // timeline and returns that slice's own id.
                           auto& s = t.slices.front();
                           s.speed = 2;
                           s.ease = true;
                           s.fade_in_ms = 250;
                           return s.id;
                       },
                       &Selection::slice)},
    {"zoom", 310, selected(
                      [](model::Timeline& t) {
                          model::Zoom z;
                          // The id is set before push_back because the list stores a copy; the
                          // local keeps the same id to return. The layout, mask and callout rows
                          // follow the same order.
                          z.id = t.take_id();
                          z.start = 200, z.end = 1500;
                          z.mode = model::ZoomMode::manual({0.3, 0.6});
                          t.zooms.push_back(z);
                          return z.id;
                      },
                      &Selection::zoom)},
    {"layout", 150, selected(
                        [](model::Timeline& t) {
                            model::LayoutRange l;
                            l.id = t.take_id();
                            l.start = 0, l.end = 1000;
                            l.camera_size = 0.5;
                            t.layouts.push_back(l);
                            return l.id;
                        },
                        &Selection::layout)},
    {"mask", 250, selected(
                      [](model::Timeline& t) {
                          model::Mask m;
                          m.id = t.take_id();
                          m.start = 100, m.end = 1800;
                          m.kind = model::MaskKind::Pixelate;
                          m.amount = 14;
                          t.masks.push_back(m);
                          return m.id;
                      },
                      &Selection::mask)},
    {"callout", 260, selected(
                         [](model::Timeline& t) {
                             model::Callout c;
                             c.id = t.take_id();
                             c.start = 100, c.end = 1500;
                             c.kind = model::CalloutKind::Step;
                             c.step = 3;
                             t.callouts.push_back(c);
                             return c.id;
                         },
                         &Selection::callout)},
};

// The GPU check sits in SetUp so that it comes before the test body builds a host.
class InspectorSnapshots : public ::testing::TestWithParam<Shot> {
protected:
    void SetUp() override { REQUIRE_GPU(); }
};

// Draws each row twice, dark then light, with a new host each time, so the edits and selection of
// the first round can't reach the second. A picture that doesn't match is only an EXPECT, so a
// dark mismatch still lets the light one be compared.
TEST_P(InspectorSnapshots, MatchTheGoldens) {
    const Shot& s = GetParam();
    for (bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        InspectorHost h({}, dark, s.height);
        ASSERT_TRUE(h.ed);
        // The waveform decides the audio captions and the "Cut silences" button.
        {
            // The predicate is tested before any waiting, so a waveform that is already there
            // costs no time; otherwise the wait ends after 60 seconds and fails the test. The
            // inner braces release the lock before the session is edited and drawn.
            std::unique_lock lock(h.ed->peaks->mutex);
            ASSERT_TRUE(h.ed->peaks->ready.wait_for(lock, std::chrono::seconds(60),
                                                    [&] { return h.ed->peaks->value.has_value(); }));
        }
        s.prepare(*h.ed);
        // The prepared state is drawn four times before the picture is taken, so the golden shows
        // a later pass and not the first one after the change.
        for (int i = 0; i < 4; ++i) h.pass();
        const auto pic = h.gui.picture();
        test_support::Rgba shot{pic.width, pic.height, pic.px};
        // The row "zoom" is compared with "inspector/zoom-dark" and then "inspector/zoom-light"; a
        // new row needs both goldens.
        EXPECT_TRUE(test_support::matches_golden(fmt::format("inspector/{}-{}", s.name, dark ? "dark" : "light"),
                                                 shot));
    }
}

// Names each test after its row instead of its index, as in
// Tabs/InspectorSnapshots.MatchTheGoldens/zoom, so reordering the table doesn't rename tests.
INSTANTIATE_TEST_SUITE_P(Tabs, InspectorSnapshots, ::testing::ValuesIn(kShots),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
