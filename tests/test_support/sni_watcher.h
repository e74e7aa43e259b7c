// A minimal StatusNotifierWatcher for tests: owns org.kde.StatusNotifierWatcher
// on a (private) bus, accepts item registrations, and reads what a
// registered item shows the way a panel would: its icon and label
// properties and its com.canonical.dbusmenu layout; it can also click a
// menu entry.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// Plays the panel's side of the tray protocol on a test's bus. A worker thread runs its own GLib
// loop, which answers registrations and stores the item's bus name and object path under mu_. The
// test's thread then queries that item over a second connection, opened at the first query: item
// reads the properties and remembers the menu path, layout uses that path, and click uses layout.
// The constructor waits for the worker to report ready, so owns_name is worth checking first, then
// wait_item before any query.
class SniWatcher {
public:
    // id is the number the item gave the entry, and click sends it back to name its target.
    struct Entry {
        int id = 0;
        std::string label;
        bool enabled = true;
        bool visible = true;
        bool separator = false;
    };
    // A field stays empty when the item did not answer, lacks the property or gives it another
    // type than string.
    struct ItemProps {
        std::string icon_name, icon_theme_path, label, status;
    };

    explicit SniWatcher(const std::string& address) : address_(address) {
        // Started in the body, not the initialiser list: thread_ is declared before mu_ and cv_,
        // which run uses, so they must be built first.
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mu_);
        // ready_ is set after a failed connection too, so the end of this wait does not mean the
        // name is owned.
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return ready_; });
    }
    ~SniWatcher() {
        // loop_ stays null when the connection or the interface description could not be made; run
        // then ends by itself and the join is enough.
        if (loop_) {
            g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            }, loop_);
        }
        thread_.join();
        if (client_) g_object_unref(client_);
    }

    // False when the connection failed or another client already owned the name; run settles this
    // before it sets ready_.
    bool owns_name() const { return owned_; }

    // Waits for an item to register; true when one did.
    bool wait_item(std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mu_);
        // The predicate is tested before sleeping, so an item that registered earlier is not
        // missed.
        return cv_.wait_for(lock, limit, [&] { return !item_bus_.empty(); });
    }

    ItemProps item() {
        ItemProps p;
        GVariant* all = call(item_bus(), item_path(), "org.freedesktop.DBus.Properties", "GetAll",
                             g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})");
        if (!all) return p;
        GVariant* dict = g_variant_get_child_value(all, 0);
        p.icon_name = str(dict, "IconName");
        p.icon_theme_path = str(dict, "IconThemePath");
        p.label = str(dict, "XAyatanaLabel");
        p.status = str(dict, "Status");
        // Menu is normally an object path rather than a plain string, hence the extra flag. layout
        // and click depend on this stored value.
        menu_path_ = str(dict, "Menu", true);
        g_variant_unref(dict);
        g_variant_unref(all);
        return p;
    }

    // The menu's top-level entries.
    std::vector<Entry> layout() {
        std::vector<Entry> out;
        // Fetches the menu path on first use only. If the item gives none, call returns null for
        // the empty path and the layout is empty.
        if (menu_path_.empty()) item();
        // Asks from the root (id 0) at unlimited depth (-1), with an empty name list meaning all
        // properties. In a reply such as (7, (0, {}, [<(3, {'label': <'Quit'>}, [])>])), child 1
        // is the root and its child 2 the entries, which gives id 3, label "Quit", enabled and
        // visible both true.
        GVariant* r = call(item_bus(), menu_path_, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
        if (!r) return out;
        GVariant* root = g_variant_get_child_value(r, 1);
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            // Each entry travels inside a variant, so it is unwrapped before its fields can be
            // read.
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            Entry e;
            g_variant_get_child(child, 0, "i", &e.id);
            GVariant* props = g_variant_get_child_value(child, 1);
            e.label = str(props, "label");
            // dbusmenu lets an item leave out properties that hold their default, so a missing
            // enabled or visible counts as true.
            e.enabled = boolean(props, "enabled", true);
            e.visible = boolean(props, "visible", true);
            e.separator = str(props, "type") == "separator";
            out.push_back(e);
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(r);
        return out;
    }

    // Clicks the entry with that label; false when there is none.
    bool click(const std::string& label) {
        // Reads the layout afresh so the id is current. The label must match exactly, the first
        // match wins, and true means that an entry was found.
        for (const Entry& e : layout()) {
            if (e.label != label) continue;
            GVariant* r = call(item_bus(), menu_path_, "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u), nullptr);
            if (r) g_variant_unref(r);
            return true;
        }
        return false;
    }

    // Polls `fn` (reading the item) until it is true or `limit` passed.
    template <typename Fn>
    bool eventually(Fn fn, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (fn()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // One last check after the deadline, so even a zero limit tries fn once.
        return fn();
    }

private:
    // Returns a copy made under the lock, since on_call may replace the string on the worker
    // thread.
    std::string item_bus() {
        std::lock_guard lock(mu_);
        return item_bus_;
    }
    std::string item_path() {
        std::lock_guard lock(mu_);
        return item_path_;
    }

    GVariant* call(const std::string& bus, const std::string& path, const char* iface, const char* method,
                   GVariant* args, const char* reply_type) {
        if (!client_) client_ = connect();
        if (!client_ || bus.empty() || path.empty()) {
            // The arguments arrive as a floating reference that the D-Bus call would consume; with
            // no call made, they are sunk and released here.
            if (args) g_variant_unref(g_variant_ref_sink(args));
            return nullptr;
        }
        return g_dbus_connection_call_sync(client_, bus.c_str(), path.c_str(), iface, method, args,
                                           reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                           10000, nullptr, nullptr);
    }

    static std::string str(GVariant* dict, const char* key, bool object_path = false) {
        GVariant* v = g_variant_lookup_value(dict, key, nullptr);
        if (!v) return {};
        std::string out;
        if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
            (object_path && g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)))
            out = g_variant_get_string(v, nullptr);
        g_variant_unref(v);
        return out;
    }
    static bool boolean(GVariant* dict, const char* key, bool fallback) {
        // A value of another type is treated like a missing key and gives the fallback.
        GVariant* v = g_variant_lookup_value(dict, key, G_VARIANT_TYPE_BOOLEAN);
        if (!v) return fallback;
        const bool out = g_variant_get_boolean(v);
        g_variant_unref(v);
        return out;
    }

    // Opens a new connection each time, null on failure. The message bus flag makes GDBus say
    // Hello to the bus, which gives the connection its unique name.
    GDBusConnection* connect() {
        return g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }

    // GDBus checks incoming calls against this description, so on_call can unpack its string
    // argument without testing the type.
    static constexpr const char* kIntrospection =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierHostRegistered'/>"
        "</interface></node>";

    static void on_call(GDBusConnection* conn, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer user) {
        auto* self = static_cast<SniWatcher*>(user);
        if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* arg = nullptr;
            g_variant_get(params, "(&s)", &arg);
            std::string service = arg ? arg : "";
            std::string bus = sender, path = "/StatusNotifierItem";
            // Items register with either a path or a bus name. From sender ":1.5", "/my/item"
            // gives bus ":1.5" and path "/my/item"; "org.example.Item" gives that bus and
            // "/StatusNotifierItem". An empty argument keeps the sender and the default path. A
            // later registration replaces the earlier one.
            if (!service.empty() && service[0] == '/') path = service;
            else if (!service.empty()) bus = service;
            {
                std::lock_guard lock(self->mu_);
                self->item_bus_ = bus;
                self->item_path_ = path;
                self->cv_.notify_all();
            }
            g_dbus_connection_emit_signal(conn, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                          "StatusNotifierItemRegistered",
                                          g_variant_new("(s)", (bus + path).c_str()), nullptr);
        }
        // Both methods declare no results, so host registrations share this empty reply.
        g_dbus_method_invocation_return_value(inv, nullptr);
    }

    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                            gpointer user) {
        auto* self = static_cast<SniWatcher*>(user);
        const std::string n = name;
        // Reports a host so that an item which looks for one before showing itself goes ahead.
        if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (n == "ProtocolVersion") return g_variant_new_int32(0);
        std::lock_guard lock(self->mu_);
        std::string entry = self->item_bus_ + self->item_path_;
        const gchar* items[] = {entry.c_str(), nullptr};
        // The new variant copies the strings, so entry may go out of scope.
        return g_variant_new_strv(self->item_bus_.empty() ? nullptr : items, self->item_bus_.empty() ? 0 : 1);
    }

    void run() {
        context_ = g_main_context_new();
        // Must precede the registration below: GDBus delivers an object's calls to the context
        // that was the thread's default when it was registered.
        g_main_context_push_thread_default(context_);
        GDBusConnection* conn = connect();
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
        if (conn && info) {
            // The object is registered before the name is requested, so whoever sees the name
            // appear finds the object behind it.
            g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            GVariant* r = g_dbus_connection_call_sync(
                conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
            if (r) {
                guint32 code = 0;
                g_variant_get(r, "(u)", &code);
                // Reply code 1 means this connection became the primary owner.
                owned_ = code == 1;
                g_variant_unref(r);
            }
            loop_ = g_main_loop_new(context_, FALSE);
        }
        {
            std::lock_guard lock(mu_);
            // Set last, after owned_ and loop_, so the constructor's thread sees both settled once
            // it wakes.
            ready_ = true;
            cv_.notify_all();
        }
        if (loop_) {
            g_main_loop_run(loop_);
            g_main_loop_unref(loop_);
        }
        if (info) g_dbus_node_info_unref(info);
        if (conn) {
            // Closing the connection also makes the bus release the watcher name.
            g_dbus_connection_close_sync(conn, nullptr, nullptr);
            g_object_unref(conn);
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    std::string address_;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* client_ = nullptr;
    // Guards ready_, item_bus_ and item_path_, which both threads use. client_ and menu_path_ are
    // left to the thread that makes the queries.
    std::mutex mu_;
    std::condition_variable cv_;
    bool ready_ = false;
    bool owned_ = false;
    std::string item_bus_, item_path_, menu_path_;
};

}  // namespace test_support
