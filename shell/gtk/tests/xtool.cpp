// orvask-xtool: what the window tests need of the X server beyond xdotool.
//   orvask-xtool screenshot OUT.png   saves the whole screen as a PNG
//   orvask-xtool close WINDOW         asks a window to close, as a window manager's close button
//                                     does (WM_DELETE_WINDOW), so the program sees a normal close
//   orvask-xtool painted X Y W H      exits 0 when that screen area shows a drawn page (many
//                                     colours), 1 while it is still one flat background
//   orvask-xtool digest X Y W H       prints a digest of that screen area's pixels, to tell
//                                     whether what the screen shows there has changed
//   orvask-xtool colour RRGGBB X Y W H prints how many pixels of that area are of that colour,
//                                     give or take a little for smoothing at the edges
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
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

// The screen area X Y W H given as four numbers, or none (with the reason on standard error).
GdkPixbuf* grabArea(char** area, int v[4]) {
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    v[i] = static_cast<int>(std::strtol(area[i], &end, 10));
    if (!end || *end || v[i] < 0) {
      std::fprintf(stderr, "orvask-xtool: not a number: %s\n", area[i]);
      return nullptr;
    }
  }
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), v[0], v[1], v[2], v[3]);
  if (!shot) std::fprintf(stderr, "orvask-xtool: cannot read the screen\n");
  return shot;
}

int digest(char** area) {
  int v[4];
  GdkPixbuf* shot = grabArea(area, v);
  if (!shot) return 2;
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  for (int y = 0; y < v[3]; ++y) {
    for (int x = 0; x < v[2]; ++x) g_checksum_update(sum, pixels + y * stride + x * channels, 3);
  }
  std::printf("%s\n", g_checksum_get_string(sum));
  g_checksum_free(sum);
  g_object_unref(shot);
  return 0;
}

int painted(char** area) {
  int v[4];
  GdkPixbuf* shot = grabArea(area, v);
  if (!shot) return 2;
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  std::set<unsigned> colours;
  for (int y = 0; y < v[3]; y += 3) {
    for (int x = 0; x < v[2]; x += 3) {
      const guchar* p = pixels + y * stride + x * channels;
      colours.insert(unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2]);
    }
  }
  g_object_unref(shot);
  // Text and icons bring dozens of shades; an empty view is one or two.
  return colours.size() >= 32 ? 0 : 1;
}

int colour(char** args) {
  char* end = nullptr;
  const unsigned long want = std::strtoul(args[0], &end, 16);
  if (!end || *end || std::strlen(args[0]) != 6) {
    std::fprintf(stderr, "orvask-xtool: not a colour RRGGBB: %s\n", args[0]);
    return 2;
  }
  int v[4];
  GdkPixbuf* shot = grabArea(args + 1, v);
  if (!shot) return 2;
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  const int target[3] = {int(want >> 16 & 0xff), int(want >> 8 & 0xff), int(want & 0xff)};
  long count = 0;
  for (int y = 0; y < v[3]; ++y) {
    for (int x = 0; x < v[2]; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      bool near = true;
      for (int c = 0; c < 3; ++c) near = near && std::abs(int(p[c]) - target[c]) <= 24;
      if (near) ++count;
    }
  }
  g_object_unref(shot);
  std::printf("%ld\n", count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: orvask-xtool screenshot OUT.png | close WINDOW | painted X Y W H | digest X Y "
        "W H\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "orvask-xtool: cannot open the display\n");
    return 1;
  }
  const std::string_view command = argv[1];
  if (command == "screenshot" && argc == 3) return screenshot(argv[2]);
  if (command == "close" && argc == 3) return closeWindow(argv[2]);
  if (command == "painted" && argc == 6) return painted(argv + 2);
  if (command == "digest" && argc == 6) return digest(argv + 2);
  if (command == "colour" && argc == 7) return colour(argv + 2);
  std::fprintf(stderr, "orvask-xtool: unknown command %s\n", argv[1]);
  return 2;
}
