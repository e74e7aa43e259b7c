// The Background tab and the card editor in a 320-point side panel over an
// editing session: clicks and drags reach the project through one commit,
// one undo restores, chosen files are copied into the package, and files
// that cannot be used change only the status line.
#include "app/inspector/background.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app/inspector/card.h"
#include "app/inspector/dialog.h"
#include "app/inspector/panel_fixture.h"
#include "render/png_write.h"
#include "test_support/dbus_session.h"
#include "test_support/golden.h"

namespace {

namespace fs = std::filesystem;
namespace model = project::model;
namespace ins = app::inspector;
using test_support::PanelHost;

// The tests pass this one callable to the host for each settle, click, drag and pass. A pass draws
// the tab over the editor and the working project, and the host's `seen` then lists the widgets
// drawn, under keys such as "tile:Sunset". A test acts on a widget by such a name, then reads the
// editor's project, its status line and `seen` again.
const PanelHost::Panel kPanel = [](app::editor::Editor& ed, model::Project& work) { ins::background(ed, work); };

// GoogleTest builds a new fixture for each test, so edits, undo steps and package files do not
// carry over. The host is created in SetUp, after the GPU check, which is why it is an optional.
class BackgroundPanel : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_GPU();
        host.emplace(true, 2000);
        host->open_synthetic();
        // Several tests look into `seen` before their first click, so the tab has to be drawn once
        // here.
        host->settle(kPanel);
    }
    // Sets a style field outside the panel as its own undo step.
    template <typename F>
    void given(F&& change) {
        // The change goes through the editor, so it lands in the undo history like a user's edit.
        // Ending the step afterwards keeps the test's next click from merging with it, so that one
        // undo returns to the prepared style and not to the one before it.
        host->ed().edit([&](model::Project& p) { change(p.style); });
        host->next_step();
        host->settle(kPanel);
    }
    // This is a reference into the live project, not a snapshot: tests that compare with an
    // earlier state copy it first, and a write through it bypasses the editor's undo steps.
    model::Style& style() { return host->ed().project.style; }

    // Tall enough for every section with both cards open.
    std::optional<PanelHost> host;
};

// The open dialog answering `answer` (none: cancelled) and keeping what it
// was asked; the real dialogs come back afterwards.
class FakeDialog {
public:
    // The current backend is saved before `open` is replaced. The replacement captures `this`, so
    // the fake must stay alive until the worker has called it; tests therefore run until_answered
    // inside the fake's scope.
    explicit FakeDialog(const std::optional<fs::path>& answer) : saved_(ins::dialog::backend()) {
        ins::dialog::backend().open = [this, answer](std::string_view title, std::string_view filter,
                                                     const std::vector<std::string>& patterns) {
            // The worker thread writes here while the test thread may be in asked(), so both take
            // the mutex. The views are copied into strings because the record is read after this
            // call has returned.
            std::lock_guard lock(mutex_);
            asked_ = {std::string(title), std::string(filter), patterns};
            return ins::dialog::Answer(answer);
        };
    }
    // Restoring the whole saved backend also undoes an `open` that a test assigned directly while
    // the fake was alive.
    ~FakeDialog() {
        ins::dialog::reset();
        ins::dialog::backend() = saved_;
    }
    struct Asked {
        std::string title, filter;
        std::vector<std::string> patterns;
    };
    Asked asked() {
        // The record is returned by value, so the caller compares its own copy after the lock is
        // released.
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    ins::dialog::Backend saved_;
    std::mutex mutex_;
    Asked asked_;
};

// Passes of `panel` until the open dialog has closed and its answer was
// taken (the dialog runs on a worker thread), with a generous deadline.
void until_answered(PanelHost& host, const PanelHost::Panel& panel) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        // A pass comes before the first check, so the tab runs at least once even if the dialog
        // has already closed.
        host.pass(panel);
        if (!ins::dialog::busy()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    // Reaching the deadline ends the loop as well, so a dialog that never closes fails the test
    // here instead of hanging it.
    EXPECT_FALSE(ins::dialog::busy());
    // One more pass redraws the tab, so `seen` reflects the style that the answer led to.
    host.pass(panel);
}

// Writes a small opaque picture of a single colour. The caller picks the red value so that a copy
// can be recognised later: the desktop wallpaper test writes 99 and reads 99 back from the first
// byte of the copied file.
fs::path write_test_png(const fs::path& path, uint8_t red) {
    std::vector<uint8_t> px(16 * 12 * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = red, px[i + 1] = 40, px[i + 2] = 200, px[i + 3] = 255;
    EXPECT_TRUE(render::write_png(path, 16, 12, px));
    return path;
}

TEST_F(BackgroundPanel, AWallpaperTileAtZeroPaddingRaisesItAndOneUndoRestores) {
    given([](model::Style& s) {
        s.padding = 0;
        s.corner_radius = 0;
    });
    // Taken after the preparation, so the undo below has to bring back padding 0 and radius 0, not
    // the values the session opened with.
    const auto before = host->ed().project;
    const auto frame_before = host->preview_frame();
    // The hint about the hidden background is shown.
    ASSERT_TRUE(host->seen.has("tile:Sunset"));
    EXPECT_TRUE(host->seen.items.at("tile:Aurora").selected);
    host->click(kPanel, "tile:Sunset");
    // One click changes three fields: the wallpaper, the padding from 0 to 8 and the corner radius
    // from 0 to 12. The single undo at the end must take back all three together.
    EXPECT_EQ(std::get<model::Background::Wallpaper>(style().background.v).id, "sunset");
    EXPECT_EQ(style().padding, 8);
    EXPECT_EQ(style().corner_radius, 12);
    EXPECT_EQ(host->ed().status, "Padding was 0 %, which hides the background, so it's now 8 %.");
    EXPECT_TRUE(host->seen.items.at("tile:Sunset").selected);
    EXPECT_FALSE(host->seen.items.at("tile:Aurora").selected);
    EXPECT_NE(host->preview_frame(), frame_before);
    host->ed().undo();
    EXPECT_TRUE(test_support::same_edits(host->ed().project, before));
}

TEST_F(BackgroundPanel, SwitchingKindsStartsFromEachKindsDefault) {
    host->click(kPanel, "segment:Gradient");
    // `g` points into the variant held by the project, so it may be used only until a click puts
    // another kind of background there.
    auto* g = std::get_if<model::Background::Gradient>(&style().background.v);
    ASSERT_TRUE(g);
    g->angle = 40;  // an edit that the next switch forgets
    host->next_step();
    host->click(kPanel, "segment:Wallpaper");
    EXPECT_EQ(std::get<model::Background::Wallpaper>(style().background.v).id, "aurora");
    host->next_step();
    host->click(kPanel, "segment:Gradient");
    // Comparing with the whole default shows that the angle of 40 set above was not remembered
    // across the visit to Wallpaper.
    EXPECT_EQ(style().background, ins::default_background(ins::BackgroundKind::Gradient));
    host->next_step();
    host->click(kPanel, "segment:Color");
    EXPECT_EQ(std::get<model::Background::Color>(style().background.v).color.hex(), "#3478f6");
    // Each discrete click was a step of its own.
    host->ed().undo();
    EXPECT_EQ(style().background, ins::default_background(ins::BackgroundKind::Gradient));
}

TEST_F(BackgroundPanel, GradientSwatchesAndStopRows) {
    given([](model::Style& s) {
        s.background = ins::gradient_of(ins::gradient_presets()[2]);
        std::get<model::Background::Gradient>(s.background.v).angle = 10;  // angle differs from the preset
        std::get<model::Background::Gradient>(s.background.v).stops.push_back({model::Color::rgba(1, 2, 3), 0.5});
    });
    // Candy stays marked although the angle and the number of stops no longer equal the preset's,
    // so a swatch's mark does not need the whole gradient to match.
    EXPECT_TRUE(host->seen.items.at("tile:Candy").selected);
    EXPECT_FALSE(host->seen.items.at("tile:Dusk").selected);
    // Each stop has its own colour row, and those after the first are all labelled "To", so three
    // stops give From, To, To. Night below replaces the whole gradient, angle included, which
    // leaves two rows.
    EXPECT_EQ(host->seen.of_kind("colour"),
              (std::vector<std::string>{"From", "To", "To", "Accent", "Credit background"}));
    // Only the shadow's blur: gradients have no background blur.
    const auto sliders = host->seen.of_kind("slider");
    EXPECT_EQ(std::count(sliders.begin(), sliders.end(), "Blur"), 1);
    host->click(kPanel, "tile:Night");
    EXPECT_EQ(style().background, ins::gradient_of(ins::gradient_presets()[4]));
    EXPECT_EQ(host->seen.of_kind("colour"), (std::vector<std::string>{"From", "To", "Accent", "Credit background"}));
}

TEST_F(BackgroundPanel, ImageKindTakesAChosenPictureIntoThePackage) {
    // The picture lies outside the package, so the path found in the project later can only refer
    // to a copy.
    const fs::path pic = write_test_png(host->session.home.path() / "holiday.png", 250);
    const auto before = style();
    {
        FakeDialog cancel(std::nullopt);
        // Clicking Image does not switch the kind at once: it opens the dialog, and the background
        // changes only when a usable file comes back.
        host->click(kPanel, "segment:Image");
        until_answered(*host, kPanel);
        EXPECT_EQ(cancel.asked().title, "Choose a background image");
        EXPECT_EQ(cancel.asked().filter, "Images");
        EXPECT_EQ(cancel.asked().patterns, (std::vector<std::string>{"*.png", "*.jpg", "*.jpeg"}));
    }
    EXPECT_EQ(style(), before);  // cancelled: the wallpaper and its kind stay
    EXPECT_TRUE(host->seen.items.at("segment:Wallpaper").selected);
    {
        FakeDialog choose(pic);
        host->next_step();
        host->click(kPanel, "segment:Image");
        until_answered(*host, kPanel);
    }
    const auto* img = std::get_if<model::Background::Image>(&style().background.v);
    ASSERT_TRUE(img);
    EXPECT_TRUE(img->path.starts_with("assets/background-")) << img->path;
    EXPECT_TRUE(img->path.ends_with(".png")) << img->path;
    EXPECT_TRUE(fs::is_regular_file(host->session.pkg / img->path));
    EXPECT_TRUE(host->seen.has("caption:" + fs::path(img->path).filename().string()));
    EXPECT_TRUE(host->seen.has("slider:Blur"));
    EXPECT_FALSE(host->ed().status);
}

TEST_F(BackgroundPanel, ATextFileAsImageOrLogoChangesOnlyTheStatusLine) {
    // The name ends in .png and so fits the dialog's patterns; the file has to be refused for its
    // content.
    const fs::path text = host->session.home.path() / "notes.png";
    std::ofstream(text) << "not a picture\n";
    const auto before = host->ed().project;
    FakeDialog choose(text);
    host->click(kPanel, "segment:Image");
    until_answered(*host, kPanel);
    ASSERT_TRUE(host->ed().status);
    EXPECT_TRUE(host->ed().status->starts_with("Couldn't use that image: ")) << *host->ed().status;
    EXPECT_EQ(host->ed().project, before);
    // Cleared so that the next check cannot find the message left by the image attempt.
    host->ed().status.reset();
    host->click(kPanel, "button:Choose logo…");
    until_answered(*host, kPanel);
    ASSERT_TRUE(host->ed().status);
    EXPECT_TRUE(host->ed().status->starts_with("Couldn't use that logo: ")) << *host->ed().status;
    EXPECT_EQ(host->ed().project, before);
    // A missing assets folder is fine, and so is an empty one, but a refused file must leave no
    // copy behind. The existence test comes first because is_empty throws on a missing path.
    EXPECT_FALSE(fs::exists(host->session.pkg / "assets") && !fs::is_empty(host->session.pkg / "assets"));
}

TEST_F(BackgroundPanel, ALogoIsChosenShownAndRemoved) {
    EXPECT_TRUE(host->seen.has("caption:No logo yet: the tansel stands in for it."));
    EXPECT_FALSE(host->seen.has("button:Remove"));
    const fs::path pic = write_test_png(host->session.home.path() / "mark.png", 10);
    {
        FakeDialog choose(pic);
        host->click(kPanel, "button:Choose logo…");
        until_answered(*host, kPanel);
        EXPECT_EQ(choose.asked().title, "Choose a logo");
        EXPECT_EQ(choose.asked().filter, "Image");
        // The logo dialog accepts TIFF and WebP as well, which the background image dialog does
        // not list.
        EXPECT_EQ(choose.asked().patterns,
                  (std::vector<std::string>{"*.png", "*.jpg", "*.jpeg", "*.tiff", "*.webp"}));
    }
    ASSERT_TRUE(style().brand.logo);
    EXPECT_TRUE(style().brand.logo->starts_with("assets/logo-"));
    EXPECT_TRUE(fs::is_regular_file(host->session.pkg / *style().brand.logo));
    EXPECT_TRUE(host->seen.has("caption:" + fs::path(*style().brand.logo).filename().string()));
    // Ends the step that chose the logo, so the undo below takes back only the removal.
    host->next_step();
    host->click(kPanel, "button:Remove");
    EXPECT_FALSE(style().brand.logo);
    host->ed().undo();
    EXPECT_TRUE(style().brand.logo);
}

TEST_F(BackgroundPanel, ThePanelGoesOnWhileADialogIsOpen) {
    const fs::path pic = write_test_png(host->session.home.path() / "late.png", 30);
    // The dialog stays open until the test lets it close (at the latest when
    // the test ends, so that no worker is left waiting).
    struct Gate {
        std::promise<void> open;
        bool closed = false;
        // Setting a promise's value twice throws, so the flag lets both the test and the
        // destructor call this.
        void close() {
            if (!closed) open.set_value();
            closed = true;
        }
        ~Gate() { close(); }
    };
    // Its answer is not used: it is here so that its destructor puts the backend back after the
    // direct assignment below. It is declared before the gate, so on an early exit the gate is
    // destroyed first and releases the worker.
    FakeDialog restore(std::nullopt);
    Gate gate;
    // A shared_future can be copied into the replacement `open`, which a plain future cannot.
    std::shared_future<void> closed = gate.open.get_future().share();
    ins::dialog::backend().open = [closed, pic](std::string_view, std::string_view, const std::vector<std::string>&) {
        closed.wait();
        return ins::dialog::Answer(pic);
    };
    host->click(kPanel, "button:Choose logo…");
    EXPECT_TRUE(ins::dialog::busy());
    // Other controls keep working meanwhile, and no second dialog opens.
    host->next_step();
    host->click(kPanel, "tile:Sunset");
    EXPECT_EQ(std::get<model::Background::Wallpaper>(style().background.v).id, "sunset");
    // While the logo dialog is open, a request for another one is turned down with false instead
    // of being queued.
    EXPECT_FALSE(ins::choose_image(host->ed()));
    EXPECT_FALSE(style().brand.logo);
    host->next_step();
    gate.close();
    until_answered(*host, kPanel);
    // The logo arrives after the wallpaper was changed, and must be added to the project as it is
    // now, without bringing back the style from when the dialog opened.
    ASSERT_TRUE(style().brand.logo);
    EXPECT_TRUE(style().brand.logo->starts_with("assets/logo-"));
    // The wallpaper stays: the image dialog was never opened.
    EXPECT_EQ(std::get<model::Background::Wallpaper>(style().background.v).id, "sunset");
}

TEST_F(BackgroundPanel, TheDesktopPictureIsCopiedAndNoTemporaryFileStays) {
    test_support::TempDir tmp, config;
    test_support::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    // With the keyfile backend, GSettings reads glib-2.0/settings/keyfile under XDG_CONFIG_HOME,
    // so the test supplies the desktop's settings itself and never depends on those of the user
    // running it.
    test_support::ScopedEnv backend("GSETTINGS_BACKEND", "keyfile");
    test_support::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    test_support::ScopedEnv display("DISPLAY", "");
    auto name_picture = [&](const fs::path& pic) {
        fs::create_directories(config.path() / "glib-2.0" / "settings");
        // Both the light and the dark key name the picture, so the desktop's colour scheme does
        // not matter. The temporary stream closes at the end of the statement, so the file is
        // complete before the button is clicked, and a second call overwrites the first.
        std::ofstream(config.path() / "glib-2.0" / "settings" / "keyfile")
            << "[org/gnome/desktop/background]\npicture-uri='file://" << pic.string()
            << "'\npicture-uri-dark='file://" << pic.string() << "'\n";
    };
    // Setting the kind directly avoids the file dialog that a click on the Image segment would
    // open.
    given([](model::Style& s) { s.background.v = model::Background::Image{""}; });
    EXPECT_TRUE(host->seen.has("caption:No image"));

    // A picture that is not there (and no display to ask): the error is on
    // the status line and nothing changes.
    name_picture(config.path() / "gone.png");
    const auto before = host->ed().project;
    host->click(kPanel, "button:Desktop wallpaper");
    ASSERT_TRUE(host->ed().status);
    EXPECT_TRUE(host->ed().status->starts_with("Couldn't use the desktop wallpaper: ")) << *host->ed().status;
    EXPECT_EQ(host->ed().project, before);
    // TMPDIR points to a folder of this test's own, so anything left in it would come from the
    // failed attempt.
    EXPECT_TRUE(fs::is_empty(tmp.path()));

    name_picture(write_test_png(config.path() / "desk.png", 99));
    host->next_step();
    host->click(kPanel, "button:Desktop wallpaper");
    const auto* img = std::get_if<model::Background::Image>(&style().background.v);
    ASSERT_TRUE(img);
    EXPECT_TRUE(img->path.starts_with("assets/wallpaper-")) << img->path;
    auto copied = render::Image::from_png(host->session.pkg / img->path);
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->width, 16u);
    EXPECT_EQ(copied->pixels[0], 99);
    EXPECT_TRUE(fs::is_empty(tmp.path()));  // the private folder went with its file
}

TEST_F(BackgroundPanel, FrameRowsFollowTheDeviceInsetAndAspect) {
    EXPECT_TRUE(host->seen.has("slider:Roundness"));
    EXPECT_FALSE(host->seen.has("colour:Inset color"));
    EXPECT_FALSE(host->seen.has("slider:Inset opacity"));
    EXPECT_FALSE(host->seen.has("switch:Follow the action"));
    host->click(kPanel, "segment:Laptop");
    EXPECT_EQ(style().device, model::DeviceFrame::Laptop);
    EXPECT_FALSE(host->seen.has("slider:Roundness"));
    // A non-zero inset brings up the inset's colour and opacity rows, and the fixed 2.39:1 ratio
    // brings up the reframing switch. The switch starts on, so the click below turns it off.
    given([](model::Style& s) {
        s.inset.padding = 4;
        s.aspect.v = model::Aspect::Ratio{239, 100};
    });
    EXPECT_TRUE(host->seen.has("colour:Inset color"));
    EXPECT_TRUE(host->seen.has("slider:Inset opacity"));
    EXPECT_TRUE(host->seen.has("switch:Follow the action"));
    host->click(kPanel, "switch:Follow the action");
    EXPECT_FALSE(style().auto_reframe);
}

TEST_F(BackgroundPanel, CropSlidersNeverLeaveLessThanATenth) {
    const auto frame_before = host->preview_frame();
    host->drag_slider_to_end(kPanel, "Left", true);
    // Left stops at 0.45, which leaves a width of 1 - 0.45 = 0.55 with the right edge still at 1.
    // Right then takes another 0.45 off the width, leaving 0.1 while x stays put.
    EXPECT_NEAR(style().crop.x, 0.45, 1e-9);
    EXPECT_NEAR(style().crop.w, 0.55, 1e-9);
    host->drag_slider_to_end(kPanel, "Right", true);
    EXPECT_NEAR(style().crop.x, 0.45, 1e-9);
    EXPECT_NEAR(style().crop.w, 0.1, 1e-9);
    EXPECT_NE(host->preview_frame(), frame_before);
    // Both drags came within the coalescing time: one step.
    host->ed().undo();
    EXPECT_EQ(style().crop, (util::geom::Rect{0, 0, 1, 1}));
    // The crop is brought back first, since resetting a full frame would prove nothing. The new
    // step then keeps the reset apart from the drags.
    host->ed().redo();
    host->next_step();
    host->click(kPanel, "button:Reset crop");
    EXPECT_EQ(style().crop, (util::geom::Rect{0, 0, 1, 1}));
}

TEST_F(BackgroundPanel, CardsSwitchedOnStartEmptyAndForgetTheirTexts) {
    EXPECT_FALSE(host->seen.has("field:Intro card title"));
    host->click(kPanel, "switch:Intro card");
    ASSERT_TRUE(style().intro);
    // A new card has empty texts and a hold of 2500 ms, and switching on the intro leaves the
    // outro off.
    EXPECT_EQ(*style().intro, (model::Card{"", "", 2500}));
    EXPECT_FALSE(style().outro);
    EXPECT_TRUE(host->seen.has("field:Intro card title"));
    EXPECT_TRUE(host->seen.has("slider:Hold"));

    // Typing into the title field.
    host->next_step();
    host->click(kPanel, "field:Intro card title");
    // The characters must go to the host's own ImGui context, so it is made current before GetIO.
    // They are queued, and the field focused by the click takes them in during the next pass.
    ImGui::SetCurrentContext(host->gui.context());
    ImGui::GetIO().AddInputCharactersUTF8("Bread");
    host->pass(kPanel);
    EXPECT_EQ(style().intro->title, "Bread");

    host->next_step();
    host->click(kPanel, "switch:Intro card");
    EXPECT_FALSE(style().intro);
    host->next_step();
    host->click(kPanel, "switch:Intro card");
    // Switching off discards the card itself, so "Bread" does not return when it is switched on
    // again.
    EXPECT_EQ(*style().intro, (model::Card{"", "", 2500}));
    host->ed().undo();
    EXPECT_FALSE(style().intro);
}

TEST_F(BackgroundPanel, TheHoldSliderRunsFrom800To10000) {
    // Only the outro is on, so "Hold" names a single slider. Starting at 2500 ms, between the two
    // limits, makes both drags change the value.
    given([](model::Style& s) { s.outro = model::Card{"Thanks", "", 2500}; });
    host->drag_slider_to_end(kPanel, "Hold", false);
    EXPECT_EQ(style().outro->ms, 800);
    host->drag_slider_to_end(kPanel, "Hold", true);
    EXPECT_EQ(style().outro->ms, 10000);
}

}  // namespace
