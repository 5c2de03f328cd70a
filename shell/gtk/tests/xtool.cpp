// orvask-xtool: what the window tests need of the X server beyond xdotool.
//   orvask-xtool screenshot OUT.png   saves the whole screen as a PNG
//   orvask-xtool close WINDOW         asks a window to close, as a window manager's close button
//                                     does (WM_DELETE_WINDOW), so the program sees a normal close
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

int screenshot(const char* out) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  if (!shot) {
    std::fprintf(stderr, "orvask-xtool: cannot read the screen\n");
    return 1;
  }
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(shot, out, "png", &error, nullptr);
  g_object_unref(shot);
  if (!saved) {
    std::fprintf(stderr, "orvask-xtool: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  return 0;
}

int closeWindow(const char* id) {
  char* end = nullptr;
  const unsigned long window = std::strtoul(id, &end, 0);
  if (!end || *end || window == 0) {
    std::fprintf(stderr, "orvask-xtool: not a window id: %s\n", id);
    return 2;
  }
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  if (!XSendEvent(display, window, False, NoEventMask, &event)) {
    std::fprintf(stderr, "orvask-xtool: cannot send to window %s\n", id);
    return 1;
  }
  XSync(display, False);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orvask-xtool screenshot OUT.png | close WINDOW\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "orvask-xtool: cannot open the display\n");
    return 1;
  }
  const std::string_view command = argv[1];
  if (command == "screenshot") return screenshot(argv[2]);
  if (command == "close") return closeWindow(argv[2]);
  std::fprintf(stderr, "orvask-xtool: unknown command %s\n", argv[1]);
  return 2;
}
