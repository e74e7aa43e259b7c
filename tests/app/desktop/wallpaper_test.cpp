// `vellamor wallpaper`: the desktop picture that GSettings names (the keyfile
// backend, set by the test) or the root window's background pixmap, pixel
// for pixel.
#include <gtest/gtest.h>

#include "main/run_binary.h"
#include "render/png_write.h"
#include "test_support/golden.h"
#include "test_support/temp_dir.h"
#include "test_support/xserver.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;

// A picture whose channels differ by position, so swapped rows, columns or colours show up: pixel
// (10, 5) is 40, 30, 50. Red and green don't wrap at the sizes used here (63 * 4 = 252, 39 * 6 =
// 234), while blue may. Alpha is 255 throughout, as a root pixmap couldn't carry any other value.
test_support::Rgba pattern(uint32_t w, uint32_t h) {
    // The cast comes first so that the product is computed in size_t and not in 32 bits.
    test_support::Rgba p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* o = p.px.data() + (size_t(y) * w + x) * 4;
            o[0] = uint8_t(x * 4), o[1] = uint8_t(y * 6), o[2] = uint8_t((x * y) & 0xFF), o[3] = 255;
        }
    return p;
}

class DesktopWallpaper : public ::testing::Test {
protected:
    // An ofstream creates a file but not its folders, so they are made before picture_uri writes.
    DesktopWallpaper() { fs::create_directories(home.path() / "config" / "glib-2.0" / "settings"); }
    void picture_uri(const std::string& uri) {
        // The light and the dark key get the same picture, so the colour scheme doesn't matter.
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before the program reads it.
        std::ofstream(home.path() / "config" / "glib-2.0" / "settings" / "keyfile")
            << "[org/gnome/desktop/background]\npicture-uri='" << uri << "'\npicture-uri-dark='" << uri << "'\n";
    }
    test_support::RunResult save(const std::string& display = "") {
        // GSETTINGS_BACKEND makes GLib read the keyfile under XDG_CONFIG_HOME, so the desktop
        // settings of the person running the tests play no part.
        return test_support::run_vellamor({"wallpaper", (home.path() / "out" / "wall.png").string()}, home.path(),
                                          home.path(),
                                          {"DISPLAY=" + display, "GSETTINGS_BACKEND=keyfile",
                                           "XDG_CONFIG_HOME=" + (home.path() / "config").string()});
    }
    std::optional<test_support::Rgba> saved() { return test_support::read_png(home.path() / "out" / "wall.png"); }
    test_support::TempDir home;
};

TEST_F(DesktopWallpaper, ThePictureGSettingsNamesIsSavedAsIs) {
    const auto want = pattern(64, 40);
    ASSERT_TRUE(render::write_png(home.path() / "my bg.png", want.width, want.height, want.px));
    // The file on disk has a space in its name and the URI has %20, so the program has to decode
    // the URI to find it.
    picture_uri("file://" + (home.path() / "my%20bg.png").string());
    auto r = save();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, (home.path() / "out" / "wall.png").string() + "\n");  // its folder was made
    auto got = saved();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->width, 64u);
    EXPECT_EQ(got->px, want.px);
}

TEST_F(DesktopWallpaper, AWebPictureIsReadThroughFFmpeg) {
    const fs::path webp = home.path() / "bg.webp", ref = home.path() / "ref.png";
    // Needs an ffmpeg with libwebp. The reference is the same file decoded by ffmpeg to RGBA, so
    // the pixels can be compared exactly.
    auto made = test_support::run_program({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                           "testsrc=size=96x64:rate=1", "-frames:v", "1", "-c:v", "libwebp",
                                           "-lossless", "1", webp.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(test_support::run_program({"ffmpeg", "-loglevel", "error", "-i", webp.string(), "-pix_fmt", "rgba",
                                         ref.string()})
                  .status,
              0);
    picture_uri("file://" + webp.string());
    auto r = save();
    ASSERT_EQ(r.status, 0) << r.err;
    auto got = saved();
    auto want = test_support::read_png(ref);
    ASSERT_TRUE(got && want);
    EXPECT_EQ(got->px, want->px);
}

TEST_F(DesktopWallpaper, ASlideshowIsNotAPicture) {
    // The file exists and GSettings names it, but it holds XML. That is an error of its own, not a
    // reason to say that no picture was reported.
    std::ofstream(home.path() / "slides.xml") << "<background><static><file>a.png</file></static></background>";
    picture_uri("file://" + (home.path() / "slides.xml").string());
    auto r = save();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: the desktop picture isn't an image (dynamic or video wallpapers aren't supported)\n");
}

TEST_F(DesktopWallpaper, TheRootWindowsBackgroundWhenGSettingsNamesNoPicture) {
    // A server of its own, since the test changes the root window. The screen is 320x200 and the
    // pixmap 48x30, so the size checked at the end shows that the pixmap was saved and not the
    // screen.
    auto x = test_support::XServer::start(test_support::XServerOptions(320, 200));
    ASSERT_TRUE(x) << x.error().joined();
    picture_uri("");
    // The root window has no background property yet, so neither source has a picture.
    auto none = save((*x)->display());
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "Error: the desktop didn't report a desktop picture\n");

    // A background pixmap as desktop programs leave it on the root window.
    Display* d = XOpenDisplay((*x)->display().c_str());
    ASSERT_NE(d, nullptr);
    const auto want = pattern(48, 30);
    const int screen = DefaultScreen(d);
    Pixmap pm = XCreatePixmap(d, RootWindow(d, screen), want.width, want.height, DefaultDepth(d, screen));
    XImage* img = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0, nullptr, want.width,
                               want.height, 32, 0);
    // XCreateImage got no data but worked out the row length, which may include padding. The
    // buffer has to come from malloc because XDestroyImage frees it together with the image.
    img->data = static_cast<char*>(std::malloc(size_t(img->bytes_per_line) * want.height));
    for (uint32_t y = 0; y < want.height; ++y)
        for (uint32_t xx = 0; xx < want.width; ++xx) {
            const uint8_t* p = want.at(xx, y);
            // Red goes in bits 16 to 23, green in 8 to 15 and blue lowest, so 40, 30, 50 becomes
            // 0x281E32. This fits a visual with those masks.
            XPutPixel(img, int(xx), int(y), (unsigned long)p[0] << 16 | (unsigned long)p[1] << 8 | p[2]);
        }
    GC gc = XCreateGC(d, pm, 0, nullptr);
    XPutImage(d, pm, gc, img, 0, 0, 0, 0, want.width, want.height);
    XFreeGC(d, gc);
    XDestroyImage(img);
    // By convention, programs that set a wallpaper publish the id of its pixmap in this root
    // window property.
    Atom prop = XInternAtom(d, "_XROOTPMAP_ID", False);
    // Format 32 makes Xlib read an array of longs, and a Pixmap is an unsigned long, so its
    // address can be passed as it is.
    XChangeProperty(d, RootWindow(d, screen), prop, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pm), 1);
    // The program reads over a connection of its own, so the server must have handled the requests
    // made here before it starts.
    XSync(d, False);

    picture_uri("file://" + (home.path() / "gone.webp").string());  // a default that names nothing
    auto r = save((*x)->display());
    // Closed after the save: the pixmap belongs to this connection and goes away with it, which
    // would leave the property naming nothing.
    XCloseDisplay(d);
    ASSERT_EQ(r.status, 0) << r.err;
    auto got = saved();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->width, want.width);
    EXPECT_EQ(got->px, want.px);
}

}  // namespace
