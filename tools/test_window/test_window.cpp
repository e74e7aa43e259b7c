// A plain X11 client for the window-control tests: one top-level window with
// a title, a position and size the window manager is asked to honour, an
// optional minimum size, and (unless --no-pid) its process id in
// _NET_WM_PID. It runs until it is killed or its window is closed.
//
//   vellamor_test_window --title T [--geometry WxH+X+Y] [--min WxH] [--no-pid]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::string title = "test window";
    int x = 0, y = 0;
    unsigned w = 400, h = 300, min_w = 0, min_h = 0;
    bool geometry = false, pid = true;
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
        } else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    const int s = DefaultScreen(d);
    const Window win = XCreateSimpleWindow(d, RootWindow(d, s), x, y, w, h, 0, BlackPixel(d, s), 0x3366aa);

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
    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, win, &del, 1);
    XSelectInput(d, win, StructureNotifyMask);
    XMapWindow(d, win);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ClientMessage && Atom(e.xclient.data.l[0]) == del) break;
        if (e.type == DestroyNotify) break;
    }
    XCloseDisplay(d);
    return 0;
}
