/*
 * Runs a tray icon and its menu through AppIndicator on a GTK thread of its own. start() launches
 * the thread and blocks until run() reports through a promise; after that the thread sits in a
 * GLib main loop. Other threads never touch GTK: show() and the destructor post idle callbacks to
 * that loop, which call apply() and teardown() there. Clicks travel the other way, from GTK
 * signals to the caller's callback on the menu thread. Icons are SVG files written to a temporary
 * directory, found by name, and removed with the menu.
 */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/session_bus.h"
#include "platform/status_menu.h"
#include "platform/x11.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// Indexed by the numeric value of StatusIcon, so the order here has to follow the enumerators. The
// names are also the file names written by write_icons().
constexpr const char* kIconNames[] = {"vellamor-idle", "vellamor-recording", "vellamor-paused"};

const char* icon_name(StatusIcon icon) { return kIconNames[static_cast<int>(icon)]; }

// The session bus, when there is one to reach (never started by us).
GDBusConnection* session_bus() {
    // g_bus_get_sync may launch a bus when none is running, so the check has to come first.
    if (!have_session_bus()) return nullptr;
    // The caller owns the returned reference; a failed connection gives null, the same as having
    // no bus.
    return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

// Whether a panel shows status items: a StatusNotifierWatcher on the bus or
// an XEmbed system tray on the display.
bool host_present(GDBusConnection* bus) {
    if (bus) {
        GVariant* r = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
            5000, nullptr, nullptr);
        gboolean owned = FALSE;
        // A failed or timed-out call (5 s) returns null and leaves `owned` false, so the check
        // moves on to the X11 tray.
        if (r) {
            g_variant_get(r, "(b)", &owned);
            g_variant_unref(r);
        }
        if (owned) return true;
    }
    GdkDisplay* display = gdk_display_get_default();
    // GDK_DISPLAY_XDISPLAY is valid for an X11 display only; under Wayland the answer rests on the
    // watcher alone.
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    // A tray announces itself by owning a selection named after its screen: on screen 0 that is
    // "_NET_SYSTEM_TRAY_S0". No owner means no tray.
    const std::string tray = fmt::format("_NET_SYSTEM_TRAY_S{}", DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, tray.c_str(), False)) != None;
}

class AppIndicatorMenu final : public StatusMenu {
public:
    AppIndicatorMenu(std::function<void(int)> on_action) : on_action_(std::move(on_action)) {}

    // Must not run on the menu thread, and so not from inside on_action_, because it joins that
    // thread. show() must not be called once destruction has begun, since queued updates hold a
    // bare pointer to this object.
    ~AppIndicatorMenu() override {
        // loop_ is still null when run() gave up before creating the loop; then there is nothing
        // to tear down and the join is enough.
        if (loop_) {
            // Queued behind every pending update, so none is left half done.
            g_idle_add(
                +[](gpointer self) -> gboolean {
                    static_cast<AppIndicatorMenu*>(self)->teardown();
                    return G_SOURCE_REMOVE;
                },
                this);
        }
        if (thread_.joinable()) thread_.join();
        // The error_code overload keeps a failed removal from throwing out of the destructor. The
        // path is empty if no icons were written.
        std::error_code ec;
        if (!icon_dir_.empty()) fs::remove_all(icon_dir_, ec);
    }

    // Starts the thread and waits for it to be ready.
    std::expected<void, std::string> start(StatusView view) {
        // The promise lives on this stack frame and run() gets a reference to it, which works
        // because get() blocks here. Each way out of run() therefore has to set it, or start()
        // would not return normally.
        std::promise<std::expected<void, std::string>> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, view = std::move(view), &ready]() mutable { run(std::move(view), ready); });
        return started.get();
    }

    // Callable from other threads, as g_idle_add is thread-safe. The view travels in a
    // heap-allocated Post that the callback takes into a unique_ptr, so it is freed after apply().
    void show(StatusView view) override {
        struct Post {
            AppIndicatorMenu* self;
            StatusView view;
        };
        g_idle_add(
            +[](gpointer data) -> gboolean {
                std::unique_ptr<Post> post(static_cast<Post*>(data));
                post->self->apply(post->view);
                return G_SOURCE_REMOVE;
            },
            new Post{this, std::move(view)});
    }

    // Probed once, before start() returns; a panel that appears later does not change the answer.
    bool has_host() const override { return host_; }

private:
    void run(StatusView view, std::promise<std::expected<void, std::string>>& ready) {
        // GTK must not change the whole program's locale (number formats);
        // it is set up once per process.
        static std::once_flag once;
        // Shared by all menus in the process. call_once does not repeat a failed GTK setup, so
        // later menus then report the same error.
        static bool gtk_ok = false;
        std::call_once(once, [] {
            // Takes effect only if called before gtk_init_check.
            gtk_disable_setlocale();
            gtk_ok = gtk_init_check(nullptr, nullptr);
            // GTK puts in X handlers of its own that end the process on a lost
            // server; the program's go back in front, GTK's display included.
            x11::reclaim_handlers();
            if (GdkDisplay* d = gdk_display_get_default(); gtk_ok && d && GDK_IS_X11_DISPLAY(d))
                x11::adopt(GDK_DISPLAY_XDISPLAY(d));
        });
        if (!gtk_ok) {
            ready.set_value(std::unexpected(std::string("no display for the status-bar menu")));
            return;
        }
        // The indicator talks to panels over the session bus; without one it
        // could only complain (or start a bus), and no panel would see it.
        GDBusConnection* bus = session_bus();
        host_ = host_present(bus);
        if (bus) {
            // The connection was needed for the probe only; the indicator is not handed this one.
            g_object_unref(bus);
            write_icons();
            indicator_ = app_indicator_new("vellamor", icon_name(view.icon), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
            if (!icon_dir_.empty()) app_indicator_set_icon_theme_path(indicator_, icon_dir_.c_str());
            app_indicator_set_title(indicator_, "Vellamor");
            menu_ = gtk_menu_new();
            // Takes a reference of our own, so menu_ stays valid until teardown() destroys the
            // widget and drops it.
            g_object_ref_sink(menu_);
            // build() creates the items with empty labels; the apply() below fills in titles,
            // sensitivity and visibility.
            build(view);
            app_indicator_set_menu(indicator_, GTK_MENU(menu_));
            app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
            apply(view);
        }
        // The loop runs even without a bus or indicator: posted updates are still consumed and
        // freed, and the destructor has something to quit.
        loop_ = g_main_loop_new(nullptr, FALSE);
        // loop_ and host_ are written before this point, so the thread that called start() sees
        // them once it returns.
        ready.set_value({});
        g_main_loop_run(loop_);
        g_main_loop_unref(loop_);
    }

    // Runs on the menu thread as the last posted callback. Quitting the loop lets run() return,
    // which the destructor's join is waiting for.
    void teardown() {
        if (indicator_) {
            app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(indicator_);
            indicator_ = nullptr;
        }
        if (menu_) {
            gtk_widget_destroy(menu_);
            g_object_unref(menu_);
            menu_ = nullptr;
        }
        g_main_loop_quit(loop_);
    }

    void write_icons() {
        // An unset or empty XDG_RUNTIME_DIR falls back to the temporary directory.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        fs::path base = runtime && *runtime ? fs::path(runtime) : fs::temp_directory_path();
        std::string tmpl = (base / "vellamor-icons-XXXXXX").string();
        // mkdtemp replaces the X's in place, so tmpl holds the real name afterwards. On failure
        // icon_dir_ stays empty and run() sets no theme path.
        if (!mkdtemp(tmpl.data())) return;
        icon_dir_ = tmpl;
        for (StatusIcon icon : {StatusIcon::Idle, StatusIcon::Recording, StatusIcon::Paused})
            std::ofstream(icon_dir_ / (std::string(icon_name(icon)) + ".svg")) << status_icon_svg(icon);
    }

    // Makes one widget per item, separators and hidden ones included, so that items_[i] always
    // belongs to view.items[i]. It runs once, with the first view, which fixes the menu's
    // structure.
    void build(const StatusView& view) {
        for (const StatusItem& item : view.items) {
            GtkWidget* w = item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label("");
            // A negative action marks an item that does nothing when activated. Action 0 is stored
            // as a null pointer and reads back as 0.
            if (!item.separator && item.action >= 0) {
                g_object_set_data(G_OBJECT(w), "vellamor-action", GINT_TO_POINTER(item.action));
                g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                                     const int action =
                                         GPOINTER_TO_INT(g_object_get_data(G_OBJECT(mi), "vellamor-action"));
                                     static_cast<AppIndicatorMenu*>(self)->on_action_(action);
                                 }),
                                 this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), w);
            items_.push_back(w);
        }
    }

    // Updates the widgets in place, so later views need the same items in the same order; hide an
    // item with `visible` rather than leaving it out. Extra items on either side are ignored.
    void apply(const StatusView& view) {
        if (!indicator_) return;
        app_indicator_set_icon_full(indicator_, icon_name(view.icon), "Vellamor");
        // The last argument is a sample text from which the panel can reserve width, so the icon's
        // neighbours need not shift as the label changes.
        app_indicator_set_label(indicator_, view.label.c_str(), "00:00:00");
        for (std::size_t i = 0; i < items_.size() && i < view.items.size(); ++i) {
            const StatusItem& item = view.items[i];
            if (!item.separator) gtk_menu_item_set_label(GTK_MENU_ITEM(items_[i]), item.title.c_str());
            gtk_widget_set_sensitive(items_[i], item.enabled);
            gtk_widget_set_visible(items_[i], item.visible);
        }
    }

    std::function<void(int)> on_action_;
    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    bool host_ = false;
    fs::path icon_dir_;
    // Used on the menu thread only.
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    // Borrowed pointers: the widgets belong to menu_ and go with it.
    std::vector<GtkWidget*> items_;
};

}  // namespace

// The helper writes only the opening svg tag, so each body has to end with the closing one. A
// value outside the enum gives an empty string.
std::string status_icon_svg(StatusIcon icon) {
    // Appended to a named string: GCC 12 takes `std::string(head) + "…"` for
    // an overflow of the temporary.
    auto svg = [](const char* body) {
        std::string out = R"(<svg xmlns="http://www.w3.org/2000/svg" width="22" height="22" viewBox="0 0 22 22">)";
        out.append(body);
        return out;
    };
    switch (icon) {
        case StatusIcon::Idle:
            return svg(R"(<circle cx="11" cy="11" r="8" fill="none" stroke="#dedede" stroke-width="2"/>)"
                       R"(<circle cx="11" cy="11" r="4" fill="#dedede"/></svg>)");
        case StatusIcon::Recording:
            return svg(R"(<circle cx="11" cy="11" r="9" fill="#ff3b30"/>)"
                       R"(<circle cx="11" cy="11" r="4" fill="#ffffff"/></svg>)");
        case StatusIcon::Paused:
            // The bars span 7.5 to 10 and 12 to 14.5, which centres the pair on x = 11.
            return svg(R"(<circle cx="11" cy="11" r="9" fill="#dedede"/>)"
                       R"(<rect x="7.5" y="6.5" width="2.5" height="9" rx="0.5" fill="#2a2a2a"/>)"
                       R"(<rect x="12" y="6.5" width="2.5" height="9" rx="0.5" fill="#2a2a2a"/></svg>)");
    }
    return {};
}

std::expected<std::unique_ptr<StatusMenu>, std::string> appindicator_menu(StatusView view,
                                                                         std::function<void(int action)> on_action) {
    auto menu = std::make_unique<AppIndicatorMenu>(std::move(on_action));
    auto started = menu->start(std::move(view));
    // On this path the menu is destroyed on return, which joins its finished thread.
    if (!started) return std::unexpected(started.error());
    return std::unique_ptr<StatusMenu>(std::move(menu));
}

}  // namespace platform
