// A stand-in for a desktop's tray in the window tests: it owns the StatusNotifier watcher name on
// the session bus, takes the items that register, and reads and clicks their menus as a panel
// would. Prints "icon <name> <theme path>" for the item's icon, "item <id> <label>" for each menu
// entry (after "menu" each time the menu is read anew) and takes "click <id>" lines on standard
// input.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// onCall and onGet answer for this interface. GDBus checks incoming calls against it, so a
// registration reaches onCall with exactly one string argument.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

GDBusConnection* bus = nullptr;
// State of the one item being followed; a later registration overwrites the name and path.
// menuPath stays empty until findMenu has read it, and while it is empty readMenu and clicks do
// nothing.
std::string itemName, itemPath, menuPath;

// Takes a node of type (ia{sv}av) and walks the tree depth first, so an entry is printed before
// its submenu. The root has id 0 and gets no line, only its children do.
void printLayout(GVariant* node) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  // Both strings are borrowed from props, so props may be released only after the printing. A
  // property that is missing or not a string leaves its pointer null.
  const gchar* label = nullptr;
  const gchar* type = nullptr;
  g_variant_lookup(props, "label", "&s", &label);
  g_variant_lookup(props, "type", "&s", &type);
  if (id != 0) {
    // A separator prints "-" even if it has a label; an entry with neither prints an empty label,
    // so id 3 gives "item 3 ".
    std::printf("item %d %s\n", id,
                type && std::string(type) == "separator" ? "-"
                : label                                  ? label
                                                         : "");
  }
  GVariantIter iter;
  g_variant_iter_init(&iter, children);
  // Each child comes boxed in a variant and has to be unwrapped before it can be read as a node.
  while (GVariant* child = g_variant_iter_next_value(&iter)) {
    GVariant* inner = g_variant_get_variant(child);
    printLayout(inner);
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

void readMenu() {
  if (menuPath.empty()) return;
  GError* error = nullptr;
  // Asks for the tree from the root (0), to any depth (-1), with every property (empty list). The
  // call blocks the main loop for up to 5 seconds.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, itemName.c_str(), menuPath.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    std::printf("error %s\n", error->message);
    g_clear_error(&error);
  } else {
    guint32 revision = 0;
    GVariant* layout = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
    std::printf("menu\n");
    printLayout(layout);
    std::printf("end\n");
    g_variant_unref(layout);
    g_variant_unref(reply);
  }
  std::fflush(stdout);
}

// The item's icon as a host looks it up: "icon <name> <theme path>".
void printIcon() {
  // A property that cannot be read, or is not a string, stays empty here, so the icon line is
  // printed regardless.
  std::string found[2];
  const char* names[2] = {"IconName", "IconThemePath"};
  for (int i = 0; i < 2; ++i) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, itemName.c_str(), itemPath.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", names[i]), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) continue;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
      found[i] = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
  }
  std::printf("icon %s %s\n", found[0].c_str(), found[1].c_str());
  std::fflush(stdout);
}

// Runs from the main loop after a registration: prints the icon, learns the menu's path,
// subscribes to its changes and reads it once.
void findMenu() {
  printIcon();
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, itemName.c_str(), itemPath.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    std::printf("error %s\n", error->message);
    g_clear_error(&error);
    std::fflush(stdout);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  menuPath = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  // Subscribing comes before the first read, so a change made in between still leads to another
  // read.
  g_dbus_connection_signal_subscribe(
      bus, itemName.c_str(), "com.canonical.dbusmenu", "LayoutUpdated", menuPath.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         gpointer) { readMenu(); },
      nullptr, nullptr);
  readMenu();
}

void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
            GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    itemName = sender;
    // The argument counts only when it is an object path: "/a/b" is used as it is, while
    // "org.example.App" gives the default path. The bus name is always the caller's own.
    itemPath = service && service[0] == '/' ? service : "/StatusNotifierItem";
    std::printf("registered %s %s\n", itemName.c_str(), itemPath.c_str());
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // findMenu calls back into the item and blocks, so it waits until this handler has returned;
    // the item may itself still be waiting for the reply to its registration.
    g_idle_add(
        [](gpointer) -> gboolean {
          findMenu();
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return;
  }
  // Registering a host needs no more than an empty reply.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                GError**, gpointer) {
  const std::string n = name;
  if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (n == "ProtocolVersion") return g_variant_new_int32(0);
  // Only RegisteredStatusNotifierItems is left at this point; before any registration it is an
  // empty array.
  const gchar* items[] = {itemName.c_str(), nullptr};
  return g_variant_new_strv(itemName.empty() ? nullptr : items, itemName.empty() ? 0 : 1);
}

gboolean onStdin(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  // At end of input or on an error the watch is removed, but the main loop goes on serving the
  // bus.
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    return G_SOURCE_REMOVE;
  }
  int id = 0;
  // "click 7" gives id 7; other lines are ignored.
  if (std::sscanf(line, "click %d", &id) == 1 && !menuPath.empty()) {
    // Sent without waiting for the reply, so the loop stays free to handle a LayoutUpdated signal
    // the click may cause.
    g_dbus_connection_call(bus, itemName.c_str(), menuPath.c_str(), "com.canonical.dbusmenu",
                           "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::cerr << "no session bus: " << error->message << '\n';
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {onCall, onGet, nullptr, {}};
  // The object is registered before the name is requested, so whoever sees the name appear can
  // call it at once.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
  // "ready" is printed only once the name is held. The second callback runs when the name cannot
  // be had or is lost later, and ends the process with 1.
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) { std::exit(1); }, nullptr, nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN, onStdin, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
