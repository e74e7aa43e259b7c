// A drag source for tests: drops files on an X11 window by the XDND
// protocol (version 5), as a file manager does, offering them as
// text/uri-list. Include it after every other header: Xlib's macros
// (Status, Bool, None) clash with the program's names.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// Drops `files` on `target` at (x, y) inside it. Returns an empty text on
// success, else what went wrong. Waits at most `limit` for each answer.
inline std::string xdnd_drop(const std::string& display, unsigned long target,
                             const std::vector<std::filesystem::path>& files, int x = 100, int y = 100,
                             std::chrono::seconds limit = std::chrono::seconds(20)) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return "no display";
    // Passing False as only_if_exists makes the server create a name it does not know yet, so no
    // atom here comes back as 0.
    auto atom = [&](const char* n) { return XInternAtom(d, n, False); };
    const Atom aware = atom("XdndAware"), enter = atom("XdndEnter"), position = atom("XdndPosition"),
               status = atom("XdndStatus"), drop = atom("XdndDrop"), finished = atom("XdndFinished"),
               leave = atom("XdndLeave"), selection = atom("XdndSelection"), copy = atom("XdndActionCopy"),
               uri_list = atom("text/uri-list");
    std::string uris;
    for (const auto& f : files) {
        uris += "file://";
        // Going byte by byte as unsigned char keeps each escape to two digits: the UTF-8 letter
        // "é" becomes %C3%A9. A signed char would be widened with its sign and print as FFFFFFC3.
        for (unsigned char c : f.string()) {
            const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
            if (keep) uris.push_back(char(c));
            else {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%%%02X", c);
                uris += buf;
            }
        }
        uris += "\r\n";
    }
    // This window is never mapped. It exists to own the selection and to be the address that the
    // target sends its answers to, so it has to live until the drop is finished.
    const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, source, PropertyChangeMask);
    // Ownership comes before the first message, because the target may ask for the data as soon as
    // it hears of the drag, and the server passes such requests to the owner.
    XSetSelectionOwner(d, selection, source, CurrentTime);

    std::string problem;
    // The target must say it takes drops.
    {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        // Reads one 32-bit item of whatever type the property has. A missing property is not an
        // error: it leaves n at 0. Only presence is tested; the version in it is not compared.
        XGetWindowProperty(d, target, aware, 0, 1, False, AnyPropertyType, &type, &format, &n, &after, &data);
        if (!data || n == 0) problem = "the window does not take drops (no XdndAware)";
        if (data) XFree(data);
    }
    // Sends one XDND message. The first data item is the source window in each of them, so the
    // callers give just the other four. With NoEventMask the event goes to the client that created
    // the target window.
    auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = target;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(d, target, False, NoEventMask, &e);
        XFlush(d);
    };
    // Waits for a client message of this type, answering selection requests meanwhile.
    auto wait_for = [&](Atom type, XEvent& got) {
        // The limit starts afresh on each call, so a drop that waits for both the status and the
        // finish can take twice `limit`, 40 seconds by default.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // XNextEvent blocks on an empty queue, so it is called only when XPending reports an
            // event; otherwise a silent target would hold the loop past its deadline.
            while (XPending(d)) {
                XNextEvent(d, &got);
                if (got.type == ClientMessage && got.xclient.message_type == type) return true;
                // The target may read the file list before it answers, so requests are served
                // inside the wait. Were they left in the queue, both sides would wait for each
                // other.
                if (got.type == SelectionRequest) {
                    XSelectionRequestEvent& r = got.xselectionrequest;
                    XEvent reply{};
                    reply.xselection.type = SelectionNotify;
                    reply.xselection.requestor = r.requestor;
                    reply.xselection.selection = r.selection;
                    reply.xselection.target = r.target;
                    reply.xselection.time = r.time;
                    // Property 0 tells the requestor that the conversion was refused. It stays so
                    // for every target but text/uri-list.
                    reply.xselection.property = 0;
                    if (r.target == uri_list) {
                        // The data must be on the requestor's window before the SelectionNotify
                        // goes out, since that event tells it to read the property.
                        XChangeProperty(d, r.requestor, r.property, uri_list, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(uris.data()), int(uris.size()));
                        reply.xselection.property = r.property;
                    }
                    XSendEvent(d, r.requestor, False, NoEventMask, &reply);
                    XFlush(d);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    if (problem.empty()) {
        XWindowAttributes wa{};
        XGetWindowAttributes(d, target, &wa);
        Window child = 0;
        int rx = 0, ry = 0;
        // XdndPosition carries root coordinates, packed as x in the high 16 bits and y in the low
        // ones: root point (400, 227) is sent as 400 × 65536 + 227.
        XTranslateCoordinates(d, target, DefaultRootWindow(d), x, y, &rx, &ry, &child);
        // The protocol version sits in the top byte. Bit 0 stays clear, which says that the types
        // offered are all in this message, here one and two empty places.
        send(enter, 5L << 24, long(uri_list), 0, 0);
        send(position, 0, long(rx) << 16 | long(ry), CurrentTime, long(copy));
        XEvent got{};
        if (!wait_for(status, got)) {
            problem = "no XdndStatus from the window";
        } else if (!(got.xclient.data.l[1] & 1)) {
            // Bit 0 of the status is the target's consent. Without it the drag has to end with
            // XdndLeave, not XdndDrop, so that the target forgets it.
            send(leave, 0, 0, 0, 0);
            problem = "the window refused the drop";
        } else {
            send(drop, 0, CurrentTime, 0, 0);
            if (!wait_for(finished, got)) problem = "no XdndFinished from the window";
        }
    }
    XDestroyWindow(d, source);
    XCloseDisplay(d);
    return problem;
}

}  // namespace test_support
