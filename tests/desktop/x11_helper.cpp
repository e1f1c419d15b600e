// Small X11 services for the window test:
//   x11_helper clipboard      prints the clipboard's text (fails when there is none)
//   x11_helper close <window> asks the window to close, as a window manager's
//                             close button does (WM_DELETE_WINDOW)
#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int print_clipboard() {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "x11_helper: no display\n");
        return 2;
    }
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text) return 1;
    std::fputs(text, stdout);
    g_free(text);
    return 0;
}

int request_close(const char* window_text) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x11_helper: no display\n");
        return 2;
    }
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(std::strtoul(window_text, nullptr, 0));
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "clipboard") == 0) return print_clipboard();
    if (argc == 3 && std::strcmp(argv[1], "close") == 0) return request_close(argv[2]);
    std::fprintf(stderr, "usage: x11_helper clipboard | close <window>\n");
    return 2;
}
