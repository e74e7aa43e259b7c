// A plain X11 client for the window and capture tests: one top-level window
// with a title, a position and size the window manager is asked to honour,
// an optional minimum size, and (unless --no-pid) its process id in
// _NET_WM_PID. It paints itself in one colour, as a real client does: only
// when exposed. With --colors it takes the next colour of the list at every
// change of size (the list repeats), so a picture of it tells which size it
// was drawn for. --type makes it a dock or a desktop window
// (_NET_WM_WINDOW_TYPE). It runs until it is killed or its window is closed.
//
//   vellamor_test_window --title T [--geometry WxH+X+Y] [--min WxH] [--no-pid]
//                        [--colors RRGGBB[,RRGGBB...]] [--type normal|dock|desktop]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::string title = "test window";
    int x = 0, y = 0;
    unsigned w = 400, h = 300, min_w = 0, min_h = 0;
    bool geometry = false, pid = true;
    std::vector<unsigned long> colors{0x3366aa};
    std::string type;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--title" && i + 1 < argc) {
            title = argv[++i];
        } else if (a == "--geometry" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%ux%u+%d+%d", &w, &h, &x, &y) != 4) return 2;
            geometry = true;
        } else if (a == "--min" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%ux%u", &min_w, &min_h) != 2) return 2;
        } else if (a == "--no-pid") {
            pid = false;
        } else if (a == "--colors" && i + 1 < argc) {
            colors.clear();
            std::string list = argv[++i];
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t end = std::min(list.find(',', at), list.size());
                colors.push_back(std::stoul(list.substr(at, end - at), nullptr, 16));
                at = end + 1;
            }
        } else if (a == "--type" && i + 1 < argc) {
            type = argv[++i];
            if (type != "normal" && type != "dock" && type != "desktop") return 2;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    const int s = DefaultScreen(d);
    // No background: between a change and the repaint the window shows what
    // the server kept, not a colour the server paints by itself.
    XSetWindowAttributes attrs{};
    attrs.background_pixmap = None;
    attrs.bit_gravity = NorthWestGravity;
    const Window win = XCreateWindow(d, RootWindow(d, s), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWBackPixmap | CWBitGravity, &attrs);

    XSizeHints* hints = XAllocSizeHints();
    hints->flags = geometry ? (USPosition | USSize) : 0;
    hints->x = x;
    hints->y = y;
    hints->width = int(w);
    hints->height = int(h);
    if (min_w && min_h) {
        hints->flags |= PMinSize;
        hints->min_width = int(min_w);
        hints->min_height = int(min_h);
    }
    XClassHint* cls = XAllocClassHint();
    cls->res_name = const_cast<char*>("vellamor-test-window");
    cls->res_class = const_cast<char*>("VellamorTestWindow");
    XTextProperty name{};
    char* text = title.data();
    XStringListToTextProperty(&text, 1, &name);
    XSetWMProperties(d, win, &name, &name, argv, argc, hints, nullptr, cls);
    XFree(name.value);
    XFree(hints);
    XFree(cls);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    if (pid) {
        const long p = long(getpid());
        XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&p), 1);
    }
    if (!type.empty()) {
        const std::string name = "_NET_WM_WINDOW_TYPE_" + std::string(type == "dock" ? "DOCK" : type == "desktop" ? "DESKTOP" : "NORMAL");
        const Atom value = XInternAtom(d, name.c_str(), False);
        XChangeProperty(d, win, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    }
    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, win, &del, 1);
    XSelectInput(d, win, StructureNotifyMask | ExposureMask);
    XMapWindow(d, win);
    GC gc = XCreateGC(d, win, 0, nullptr);
    std::size_t color = 0;
    unsigned width = w, height = h;
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ClientMessage && Atom(e.xclient.data.l[0]) == del) break;
        if (e.type == DestroyNotify) break;
        if (e.type == ConfigureNotify && (unsigned(e.xconfigure.width) != width || unsigned(e.xconfigure.height) != height)) {
            width = unsigned(e.xconfigure.width);
            height = unsigned(e.xconfigure.height);
            color = (color + 1) % colors.size();
        }
        // The whole window at once, on the last exposure of a series and after every change of size.
        if ((e.type == Expose && e.xexpose.count == 0) || e.type == ConfigureNotify) {
            XSetForeground(d, gc, colors[color]);
            XFillRectangle(d, win, gc, 0, 0, width, height);
            XFlush(d);
        }
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
    return 0;
}
