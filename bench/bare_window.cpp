// orvask-bench-bare-window [FOLDER]: the floor of the app's start-up and memory. A window of the
// same toolkit and web view, with the same drawing policy, the same sandbox around the page's
// process and the same kind of custom scheme, loading a one-line page; nothing else. Given a
// FOLDER, it serves that folder's files instead (index.html for the page itself): a static copy
// of the app's page as drawn, the floor of what the engine costs for the page's own content.
// Quits on the window's close or on SIGTERM.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <glib-unix.h>

#include <csignal>
#include <cstring>
#include <string>

namespace {

constexpr char kPage[] =
    "<!doctype html><meta charset=utf-8><body style=\"margin:0;font:16px sans-serif\">"
    "<p style=\"padding:24px\">定型文</p>\n";

const char* gFolder = nullptr;

const char* typeOf(const char* path) {
  if (g_str_has_suffix(path, ".css")) return "text/css";
  if (g_str_has_suffix(path, ".js")) return "text/javascript";
  return "text/html";
}

void serveFile(WebKitURISchemeRequest* request) {
  const char* asked = webkit_uri_scheme_request_get_path(request);
  std::string rel = asked == nullptr || std::strcmp(asked, "/") == 0 || *asked == '\0' ? "/index.html" : asked;
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  gchar* file = g_build_filename(gFolder, rel.c_str(), nullptr);
  if (rel.find("..") != std::string::npos || !g_file_get_contents(file, &contents, &length, &error)) {
    if (error == nullptr) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, rel.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  g_free(file);
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), typeOf(rel.c_str()));
  g_object_unref(stream);
}

void onRequest(WebKitURISchemeRequest* request, gpointer) {
  if (gFolder != nullptr) {
    serveFile(request);
    return;
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)),
                                   "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  // As the app: no GL compositing, so no DMA-BUF renderer either.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init(&argc, &argv);
  if (argc > 1) gFolder = argv[1];
  WebKitWebContext* context = webkit_web_context_get_default();
  // The app confines its page's process (bubblewrap, and a D-Bus proxy beside it); so does the
  // floor, or the app would pay for the sandbox alone.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, "app", onRequest, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "app");

  WebKitSettings* prefs = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(prefs, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* view = webkit_web_view_new_with_settings(prefs);
  g_object_unref(prefs);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Orvask");
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 720);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, +[](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; },
                    nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://bench/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
