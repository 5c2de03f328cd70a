// `orvask-cli show` on Linux: org.freedesktop.Application.Activate on the session bus, sent to
// the app id, which the oldest open window owns. Desktops that let no program grab a key
// (Wayland) bind this command in their keyboard settings instead.
#include <gio/gio.h>

#include <string>

#include "cli/console.hpp"
#include "cli/show.hpp"

namespace orvask::cli {

int showRunningWindow() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    writeErr(std::string("セッションバスに接続できません: ") + (error ? error->message : "") +
             "\n");
    g_clear_error(&error);
    return 2;
  }
  std::string path = "/" + std::string(ORVASK_APP_ID);
  for (char& c : path) {
    if (c == '.') c = '/';
  }
  GVariantBuilder platformData;
  g_variant_builder_init(&platformData, G_VARIANT_TYPE("a{sv}"));
  // A launcher's startup notice lets the desktop give the window the focus.
  for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
    if (const char* token = g_getenv(name); token && *token) {
      g_variant_builder_add(&platformData, "{sv}",
                            name[0] == 'D' ? "desktop-startup-id" : "activation-token",
                            g_variant_new_string(token));
    }
  }
  GVariant* reply =
      g_dbus_connection_call_sync(bus, ORVASK_APP_ID, path.c_str(), "org.freedesktop.Application",
                                  "Activate", g_variant_new("(a{sv})", &platformData), nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
  g_object_unref(bus);
  if (reply) {
    g_variant_unref(reply);
    return 0;
  }
  const bool notRunning = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  if (notRunning) {
    writeErr("Orvask のウィンドウは開いていません\n");
  } else {
    writeErr(std::string("ウィンドウを呼び出せませんでした: ") + (error ? error->message : "") +
             "\n");
  }
  g_clear_error(&error);
  return notRunning ? 1 : 2;
}

}  // namespace orvask::cli
