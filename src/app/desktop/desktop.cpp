/*
 * Connects the app to the desktop by running its command-line tools and by asking X11. Opening
 * files, folders and pages is fire-and-forget through start, while dialogs, settings and the
 * request to reveal a file wait for the tool's result. Each dialog enters a shared, locked list
 * for as long as it runs, so that close_dialogs can stop it from another thread. The wallpaper
 * export asks GNOME's settings first, falls back to the X root window, and brings either source to
 * one RGBA picture before writing the PNG.
 */
#include "app/desktop/desktop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/shell/queue.h"
#include "media/reader.h"
#include "platform/clipboard.h"
#include "platform/x11_window.h"
#include "render/image_data.h"
#include "render/png_write.h"
#include "util/process.h"

#ifndef VELLAMOR_SERVICE_ORIGIN
#define VELLAMOR_SERVICE_ORIGIN "https://vellamor.example"
#endif

namespace app::desktop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void start(const std::vector<std::string>& argv) {
    if (auto st = util::process::spawn_detached(argv); !st)
        std::fprintf(stderr, "vellamor: %s\n", st.error().joined().c_str());
}

// Paths handed to other programs are absolute, so none reads as an option.
std::string absolute_text(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return (ec ? p : a).string();
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path of a file:// address; none for any other scheme or host.
std::optional<fs::path> path_of_file_uri(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.substr(0, scheme.size()) != scheme) return std::nullopt;
    std::string_view rest = uri.substr(scheme.size());
    if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
    // Once the optional localhost is gone, the rest must start with a slash; a rest such as
    // server/a names another host and is refused.
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    std::string out;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            // A percent sign needs two more characters: /a%2 is refused, while /a%20b gives "/a
            // b", since 2 * 16 + 0 is the code of a space.
            if (i + 2 >= rest.size()) return std::nullopt;
            const int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(char(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(rest[i]);
        }
    }
    return fs::path(out);
}

std::optional<std::string> gsetting(const char* schema, const char* key) {
    auto r = util::process::run({"gsettings", "get", schema, key}, 2s);
    if (!r || r->status != 0) return std::nullopt;
    std::string v = trimmed(r->out);
    // gsettings prints a string in single quotes, which come off here: 'prefer-dark' becomes
    // prefer-dark. An empty setting comes back as an empty string rather than none, so callers
    // that need a value test for both.
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
    return v;
}

bool lower_ends_with(std::string s, std::string_view suffix) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // straight alpha
};

util::Result<Picture> decode_picture(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return util::fail("couldn't read the desktop picture");
    if (lower_ends_with(file.string(), ".xml"))
        return util::fail("the desktop picture isn't an image (dynamic or video wallpapers aren't supported)");
    const std::string ext = file.extension().string();
    if (lower_ends_with(ext, ".png") || lower_ends_with(ext, ".jpg") || lower_ends_with(ext, ".jpeg") ||
        lower_ends_with(ext, ".tif") || lower_ends_with(ext, ".tiff")) {
        auto img = render::Image::from_png(file);
        if (!img) return util::fail("couldn't decode the desktop picture");
        Picture p{img->width, img->height, std::move(img->pixels)};
        // The colours are taken as premultiplied by alpha, and dividing it out gives straight
        // alpha: 64 at alpha 128 becomes (64 * 255 + 64) / 128 = 128. Alpha 0 would divide by zero
        // and 255 changes nothing, so both are skipped; min holds a colour larger than its alpha
        // to 255.
        for (size_t i = 0; i + 3 < p.rgba.size(); i += 4) {
            const unsigned a = p.rgba[i + 3];
            if (a == 0 || a == 255) continue;
            for (int c = 0; c < 3; ++c) p.rgba[i + c] = uint8_t(std::min(255u, (p.rgba[i + c] * 255u + a / 2) / a));
        }
        return p;
    }
    // WebP and other still images through FFmpeg; a movie is not a picture.
    auto reader = media::VideoReader::open(file);
    if (!reader) return util::fail("the desktop picture isn't an image (dynamic or video wallpapers aren't supported)");
    // A still lasts one frame at most, with 1 ms to spare: at 25 fps the limit is 41 ms, so two
    // frames of 40 ms are refused.
    if (reader->duration_ms > 1000.0 / reader->fps + 1)
        return util::fail("the desktop picture isn't an image (dynamic or video wallpapers aren't supported)");
    auto frame = reader->next_frame();
    if (!frame) return util::fail("couldn't decode the desktop picture");
    Picture p;
    frame->with_bgra([&](std::span<const uint8_t> bytes, uint32_t w, uint32_t h, std::size_t stride) {
        p.width = w;
        p.height = h;
        p.rgba.resize(size_t(w) * h * 4);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // Source rows are stride bytes apart, which may be more than four times the width;
                // the copy is packed tight and swaps blue and red.
                const uint8_t* s = bytes.data() + y * stride + x * 4;
                uint8_t* d = p.rgba.data() + (size_t(y) * w + x) * 4;
                d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
            }
    });
    return p;
}

}  // namespace

std::string_view service_origin() { return VELLAMOR_SERVICE_ORIGIN; }

std::string service_host() {
    std::string_view o = service_origin();
    if (auto p = o.find("://"); p != std::string_view::npos) o.remove_prefix(p + 3);
    return std::string(o.substr(0, o.find('/')));
}

std::string releases_url() { return fmt::format("{}/vellamor/releases/latest", service_origin()); }

std::string file_uri(const fs::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    // The bytes are read as unsigned so that those above 127 give valid indexes into kHex: é in
    // UTF-8 is C3 A9 and becomes %C3%A9. path_of_file_uri undoes this encoding.
    for (unsigned char c : absolute_text(path)) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) out.push_back(char(c));
        else out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
    return out;
}

void open_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    start({"xdg-open", absolute_text(folder)});
}

void open(const fs::path& file) { start({"xdg-open", absolute_text(file)}); }

// Asks the file manager over D-Bus to show the file itself. If the call fails or runs into the 2 s
// limit, the parent folder is opened instead, so the caller may wait that long.
void reveal(const fs::path& file) {
    const std::string uri = file_uri(file);
    // dbus-send splits array values at commas; file_uri has escaped them.
    auto r = util::process::run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                                 "--type=method_call", "/org/freedesktop/FileManager1",
                                 "org.freedesktop.FileManager1.ShowItems", "array:string:" + uri, "string:"},
                                2s);
    if (r && r->status == 0) return;
    open_folder(fs::path(absolute_text(file)).parent_path());
}

void open_url(std::string_view url) {
    // Only web addresses with a lower-case scheme pass; anything else is dropped without a
    // message. The fixed beginning also keeps the text from reading as an option of xdg-open.
    if (url.substr(0, 7) != "http://" && url.substr(0, 8) != "https://") return;
    if (url.find_first_of(" \t\r\n") != std::string_view::npos) return;
    start({"xdg-open", std::string(url)});
}

void check_for_updates() { open_url(releases_url()); }

void copy_text(std::string_view text) { platform::clipboard::set_text(text); }

void copy_file(const fs::path& file) { platform::clipboard::set_files({file_uri(file)}); }

namespace {

// The dialogs open now, so that quitting can close them.
struct OpenDialogs {
    std::mutex mu;
    // The pointers lead to Stoppers on the stacks of run_dialog calls. An entry must not outlive
    // its call, so run_dialog removes it under mu before returning.
    std::vector<util::process::Stopper*> open;
};
OpenDialogs& dialogs() {
    static OpenDialogs* d = new OpenDialogs();  // never destroyed: workers may still use it at exit
    return *d;
}

// Runs a zenity dialog to its end, or until close_dialogs.
util::Result<util::process::Output> run_dialog(const std::vector<std::string>& argv) {
    util::process::Stopper stopper;
    OpenDialogs& d = dialogs();
    {
        std::lock_guard lock(d.mu);
        d.open.push_back(&stopper);
    }
    // mu isn't held while the dialog is open; otherwise close_dialogs and other dialogs would wait
    // until it ended.
    auto r = util::process::run(argv, std::chrono::hours(24), std::size_t(1) << 20, &stopper);
    std::lock_guard lock(d.mu);
    d.open.erase(std::find(d.open.begin(), d.open.end(), &stopper));
    return r;
}

}  // namespace

void close_dialogs() {
    OpenDialogs& d = dialogs();
    std::lock_guard lock(d.mu);
    // This only asks the dialogs to end; each run_dialog call takes its own entry off once its run
    // is over, which is why the list isn't cleared here.
    for (auto* s : d.open) s->stop();
}

// zenity opens in the folder of a --filename that ends in a slash.
static void add_start(std::vector<std::string>& argv, const fs::path& start) {
    if (start.empty()) return;
    std::string s = absolute_text(start);
    if (!s.ends_with('/')) s += '/';
    argv.push_back("--filename=" + s);
}

std::optional<fs::path> choose_file(std::string_view title, std::string_view filter_name,
                                    const std::vector<std::string>& patterns, const fs::path& start) {
    std::vector<std::string> argv = {"zenity", "--file-selection", "--title=" + std::string(title)};
    add_start(argv, start);
    if (!patterns.empty()) {
        // Builds the form zenity expects, a name, a bar and the patterns, for example: Images |
        // *.png *.jpg
        std::string filter = std::string(filter_name) + " |";
        for (const auto& p : patterns) filter += " " + p;
        argv.push_back("--file-filter=" + filter);
    }
    auto r = run_dialog(argv);
    // Cancelling makes zenity exit with a non-zero status, so a dismissed dialog and one that
    // couldn't run both end as none.
    if (!r || r->status != 0) return std::nullopt;
    std::string out = trimmed(r->out);
    if (out.empty()) return std::nullopt;
    return fs::path(out);
}

std::optional<fs::path> choose_folder(std::string_view title, const fs::path& start) {
    std::vector<std::string> argv = {"zenity", "--file-selection", "--directory", "--title=" + std::string(title)};
    add_start(argv, start);
    auto r = run_dialog(argv);
    if (!r || r->status != 0) return std::nullopt;
    std::string out = trimmed(r->out);
    if (out.empty()) return std::nullopt;
    return fs::path(out);
}

std::optional<fs::path> choose_save(std::string_view title, const fs::path& suggested) {
    // The suggestion is a file, not a folder, so its path goes in without the trailing slash of
    // add_start and zenity can offer the name.
    auto r = run_dialog({"zenity", "--file-selection", "--save", "--confirm-overwrite",
                         "--title=" + std::string(title), "--filename=" + absolute_text(suggested)});
    if (!r || r->status != 0) return std::nullopt;
    std::string out = trimmed(r->out);
    if (out.empty()) return std::nullopt;
    return fs::path(out);
}

void ask_for_package() {
    try {
        // The dialog blocks until it is answered, so it gets its own thread and the choice comes
        // back as a command through push. The thread is detached; if none can be created, the
        // request is dropped.
        std::thread([] {
            if (auto p = choose_folder("Open a Vellamor project")) push(Cmd::Open{*p});
        }).detach();
    } catch (const std::system_error&) {
    }
}

util::Status save_desktop_wallpaper(const fs::path& output) {
    Picture picture;
    std::optional<std::string> uri;
    // GNOME keeps a second picture for the dark style; the plain one is the fallback.
    if (gsetting("org.gnome.desktop.interface", "color-scheme") == std::optional<std::string>("prefer-dark"))
        uri = gsetting("org.gnome.desktop.background", "picture-uri-dark");
    if (!uri || uri->empty()) uri = gsetting("org.gnome.desktop.background", "picture-uri");
    // GNOME's schema names a default picture even where GNOME is not the
    // desktop; a picture file that is not there leaves the root window's.
    bool named_missing = false;
    bool have = false;
    if (uri && !uri->empty()) {
        auto file = path_of_file_uri(*uri);
        if (!file) return util::fail("the desktop picture isn't an image (dynamic or video wallpapers aren't supported)");
        std::error_code ec;
        if (fs::exists(*file, ec)) {
            // A picture that exists but can't be decoded ends the call with that error; only a
            // missing file or an empty setting goes on to the root window.
            picture = TRY(decode_picture(*file));
            have = true;
        } else {
            named_missing = true;
        }
    }
    if (!have) {
        auto root = platform::x11win::root_background(nullptr);
        if (!root) {
            if (named_missing) return util::fail("couldn't read the desktop picture");
            return util::fail("the desktop didn't report a desktop picture");
        }
        picture = Picture{root->width, root->height, std::move(root->rgba)};
    }
    if (output.has_parent_path() && !output.parent_path().empty()) {
        std::error_code ec;
        fs::create_directories(output.parent_path(), ec);
        if (ec) return util::fail(ec.message());
    }
    auto png = render::encode_png(picture.width, picture.height, picture.rgba);
    if (!png) return util::fail("couldn't encode the desktop picture");
    FILE* f = std::fopen(output.c_str(), "wb");
    if (!f) return util::fail(util::errno_text(errno));
    const bool ok = std::fwrite(png->data(), 1, png->size(), f) == png->size();
    // fwrite may only fill the buffer, so a full disk can show up first at fclose; its result
    // counts as much as the write's.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) return util::fail(util::errno_text(errno));
    return {};
}

}  // namespace app::desktop
