// The global key through keybinder, activation through GApplication's own D-Bus interface, the
// tray icon through Ayatana AppIndicator (StatusNotifier), and the paste through XTest.
#include "shell/gtk/quick_access.hpp"

#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <algorithm>

#include <string_view>

#include "shell/common/key_text.hpp"

namespace orvask {

namespace {

constexpr const char* kTrayWatcher = "org.kde.StatusNotifierWatcher";
// How long the window that gets the focus back is given before the keys arrive.
constexpr guint kPasteDelayMs = 150;
// The caret keys go once the target has fetched the pasted text from us (a key that overtook the
// text would move the caret in what was there before it); a target that fetches nothing from us
// (a clipboard manager answered for us) gets them after this long.
constexpr guint kCaretFallbackMs = 1000;

Display* xDisplay() {
  GdkDisplay* d = gdk_display_get_default();
  return d && GDK_IS_X11_DISPLAY(d) ? GDK_DISPLAY_XDISPLAY(d) : nullptr;
}

std::string sessionOf(GdkDisplay* d) {
  if (!d) return "";
  if (GDK_IS_X11_DISPLAY(d)) return "x11";
  const char* type = G_OBJECT_TYPE_NAME(d);
  return type && std::string_view(type) == "GdkWaylandDisplay" ? "wayland" : "";
}

// The root window's _NET_ACTIVE_WINDOW, where a window manager keeps it; 0 otherwise.
Window activeWindow(Display* dpy) {
  Atom prop = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", True);
  if (prop == None) return 0;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  Window w = 0;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), prop, 0, 1, False, XA_WINDOW, &type, &format,
                         &count, &after, &data) == Success &&
      data && count == 1 && format == 32) {
    w = *reinterpret_cast<Window*>(data);
  }
  if (data) XFree(data);
  return w;
}

}  // namespace

QuickAccess::QuickAccess(GtkWidget* window, Hooks hooks)
    : window_(window), hooks_(std::move(hooks)), session_(sessionOf(gdk_display_get_default())) {
  if (session_ == "x11") {
    keybinder_init();
    keybinderReady_ = keybinder_supported();
    int event, error, major, minor;
    xtest_ = XTestQueryExtension(xDisplay(), &event, &error, &major, &minor);
    if (!xtest_) hooks_.log("the X server has no XTest extension: a copy cannot be pasted");
    // Under a window manager, every change of the active window is followed, so that a window
    // the user clicked into (rather than called up with the key) still knows where to paste.
    activeAtom_ = XInternAtom(xDisplay(), "_NET_ACTIVE_WINDOW", False);
    GdkWindow* root = gdk_get_default_root_window();
    gdk_window_set_events(
        root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, onRootEvent, this);
  } else {
    hooks_.log(
        "not an X11 session: no global key and no paste (bind `orvask-cli show` in the "
        "desktop's keyboard settings instead)");
  }
}

QuickAccess::~QuickAccess() {
  if (activeAtom_) gdk_window_remove_filter(gdk_get_default_root_window(), onRootEvent, this);
  if (pasteTimer_) g_source_remove(pasteTimer_);
  if (caretTimer_) g_source_remove(caretTimer_);
  if (!boundKey_.empty()) keybinder_unbind_all(boundKey_.c_str());
  if (trayWatch_) g_bus_unwatch_name(trayWatch_);
  if (trayCheck_) g_source_remove(trayCheck_);
  if (nameId_) g_bus_unown_name(nameId_);
  if (indicator_) g_object_unref(indicator_);
  if (menu_) g_object_unref(menu_);
  if (gapp_) g_object_unref(gapp_);
}

GdkFilterReturn QuickAccess::onRootEvent(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<QuickAccess*>(data);
  const auto* ev = static_cast<XEvent*>(xevent);
  if (ev->type == PropertyNotify && ev->xproperty.atom == self->activeAtom_) {
    const Window w = activeWindow(ev->xproperty.display);
    if (w != 0 && !self->isOurs(w)) self->previous_ = w;
  }
  return GDK_FILTER_CONTINUE;
}

namespace {

// Gives `target` the focus: through the window manager where one keeps the active window (as a
// pager asks), else directly. False when the window is gone.
bool activate(Display* dpy, Window target) {
  GdkDisplay* gd = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gd);
  Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", True);
  if (active != None && activeWindow(dpy) != 0) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = active;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &ev);
  } else {
    XSetInputFocus(dpy, target, RevertToParent, CurrentTime);
  }
  XSync(dpy, False);
  return gdk_x11_display_error_trap_pop(gd) == 0;
}

}  // namespace

// --- The global key ---

void QuickAccess::onKey(const char*, void* data) {
  auto* self = static_cast<QuickAccess*>(data);
  const guint32 time = keybinder_get_current_event_time();
  if (self->hooks_.key) {
    self->hooks_.key(time);
  } else {
    self->hooks_.summon(time);
  }
}

bool QuickAccess::isOurs(unsigned long xid) const {
  for (GtkWidget* widget : {window_, quick_}) {
    GdkWindow* gw = widget ? gtk_widget_get_window(widget) : nullptr;
    if (gw && gdk_x11_window_get_xid(gw) == xid) return true;
  }
  return false;
}

std::string QuickAccess::setGlobalKey(const std::string& accelerator) {
  wantedKey_ = accelerator;
  if (accelerator == boundKey_) return "";
  if (!boundKey_.empty()) {
    keybinder_unbind_all(boundKey_.c_str());
    boundKey_.clear();
  }
  if (accelerator.empty()) return "";
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(accelerator.c_str(), &key, &mods);
  if (key == 0) return "呼び出しキー「" + accelerator + "」を読み取れません";
  if (!keybinderReady_) return "";
  gchar* label = gtk_accelerator_get_label(key, mods);
  std::string shown = label ? label : accelerator;
  g_free(label);
  if (!keybinder_bind(accelerator.c_str(), onKey, this)) {
    hooks_.log("cannot grab the global key " + accelerator +
               (nameElsewhere_ ? " (another Orvask window is open)" : ""));
    return keyTakenMessage(shown, nameElsewhere_);
  }
  boundKey_ = accelerator;
  return "";
}

// --- Activation over D-Bus ---

void QuickAccess::onActivate(GApplication*, gpointer data) {
  static_cast<QuickAccess*>(data)->hooks_.summon(0);
}

void QuickAccess::exportActivation(const char* appId) {
  appId_ = appId;
  // Not unique: a second start opens a second window, as it always did. Registering still
  // exports the application's interface on this process's own connection.
  gapp_ = g_application_new(appId, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(gapp_, "activate", G_CALLBACK(onActivate), this);
  GError* error = nullptr;
  if (!g_application_register(gapp_, nullptr, &error)) {
    hooks_.log(std::string("cannot register on the session bus; `orvask-cli show` will not reach "
                           "this window: ") +
               (error ? error->message : "unknown error"));
    g_clear_error(&error);
    return;
  }
  GDBusConnection* bus = g_application_get_dbus_connection(gapp_);
  if (!bus) {
    hooks_.log("no D-Bus session bus: `orvask-cli show` will not reach this window");
    return;
  }
  // The first window keeps the name; later ones queue for it and take it over when it closes,
  // so `show` always reaches the oldest window still open.
  // Taking the name over from a window that closed, this one also takes over the key that window
  // held (the same key: the preferences are shared).
  nameId_ = g_bus_own_name_on_connection(
      bus, appId, G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<QuickAccess*>(data);
        self->nameElsewhere_ = false;
        if (!self->wantedKey_.empty() && self->boundKey_.empty()) {
          (void)self->setGlobalKey(self->wantedKey_);
        }
      },
      // Called when another process owns the name (this one is queued behind it); without a bus
      // at all the name is lost too, which says nothing of other windows.
      +[](GDBusConnection* connection, const gchar*, gpointer data) {
        static_cast<QuickAccess*>(data)->nameElsewhere_ = connection != nullptr;
      },
      this, nullptr);
  startTray(appId);
}

// --- The tray ---

namespace {

// The icons folder of the tree the program runs from (<prefix>/bin/orvask ->
// <prefix>/share/icons), where its icon lies under hicolor: the tray host is given it as well as
// the theme's own folders, so an install outside them and a run from the build tree still show
// the icon. "" when the program's path cannot be read.
std::string iconsFolder() {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return "";
  gchar* bin = g_path_get_dirname(exe);
  gchar* prefix = g_path_get_dirname(bin);
  gchar* icons = g_build_filename(prefix, "share", "icons", nullptr);
  std::string out = icons;
  g_free(icons);
  g_free(prefix);
  g_free(bin);
  g_free(exe);
  return out;
}

// The icon the tray item names: the file of the icon in that tree where it is there, else the
// icon's name for the theme. A tray host that looks the name up in its own theme (xfce4-panel's
// status tray among them) finds nothing outside the system's icon folders, and not always
// there; every host loads a file named by its path.
std::string trayIcon(const std::string& appId) {
  const std::string folder = iconsFolder();
  if (folder.empty()) return appId;
  gchar* file = g_build_filename(folder.c_str(), "hicolor", "128x128", "apps",
                                 (appId + ".png").c_str(), nullptr);
  std::string out = g_file_test(file, G_FILE_TEST_IS_REGULAR) ? file : appId;
  g_free(file);
  return out;
}

}  // namespace

void QuickAccess::makeIndicator() {
  const std::string icon = trayIcon(appId_);
  auto* ind =
      app_indicator_new(appId_.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(ind, "Orvask");
  if (const std::string icons = iconsFolder(); !icons.empty()) {
    app_indicator_set_icon_theme_path(ind, icons.c_str());
  }
  g_signal_connect(ind, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                     static_cast<QuickAccess*>(data)->trayRegistered_ = connected;
                   }),
                   this);
  if (menu_) app_indicator_set_menu(ind, GTK_MENU(menu_));
  indicator_ = ind;
}

namespace {
// The indicator library watches for the tray host and fetches its own bus connection at once;
// when the host is seen first (a busy start), it never registers with that host. An indicator
// that has not registered this long after it was made is made anew.
constexpr guint kTrayRegisterWaitMs = 3000;
constexpr int kTrayRemakes = 3;
}  // namespace

void QuickAccess::checkTrayLater() {
  if (!trayCheck_) trayCheck_ = g_timeout_add(kTrayRegisterWaitMs, trayCheckDue, this);
}

gboolean QuickAccess::trayCheckDue(gpointer data) {
  auto* self = static_cast<QuickAccess*>(data);
  self->trayCheck_ = 0;
  if (!self->trayHost_ || self->trayRegistered_ || !self->indicator_ ||
      self->trayRemakes_ >= kTrayRemakes) {
    return G_SOURCE_REMOVE;
  }
  // No indicator registers before it has a menu: that is no miss.
  if (!self->menu_) {
    self->checkTrayLater();
    return G_SOURCE_REMOVE;
  }
  ++self->trayRemakes_;
  self->hooks_.log("the tray host has not taken the tray icon; it is made again");
  // The library keeps a reference of its own to an indicator that missed the host, so it is
  // disposed of outright: that also takes its object off the bus for the new one's.
  g_object_run_dispose(G_OBJECT(self->indicator_));
  g_object_unref(self->indicator_);
  self->indicator_ = nullptr;
  self->makeIndicator();
  app_indicator_set_status(static_cast<AppIndicator*>(self->indicator_),
                           APP_INDICATOR_STATUS_ACTIVE);
  self->checkTrayLater();
  return G_SOURCE_REMOVE;
}

void QuickAccess::startTray(const char* appId) {
  (void)appId;
  trayWatch_ = g_bus_watch_name_on_connection(
      g_application_get_dbus_connection(gapp_), kTrayWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<QuickAccess*>(data);
        self->trayHost_ = true;
        if (!self->indicator_) self->makeIndicator();
        app_indicator_set_status(static_cast<AppIndicator*>(self->indicator_),
                                 APP_INDICATOR_STATUS_ACTIVE);
        if (!self->trayRegistered_) self->checkTrayLater();
      },
      +[](GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<QuickAccess*>(data);
        const bool was = self->trayShown();
        self->trayHost_ = false;
        if (self->indicator_) {
          app_indicator_set_status(static_cast<AppIndicator*>(self->indicator_),
                                   APP_INDICATOR_STATUS_PASSIVE);
        }
        if (!self->trayLogged_) {
          self->trayLogged_ = true;
          self->hooks_.log(
              "no tray host (StatusNotifierWatcher) on the session bus: no tray "
              "icon, and closing the window ends the app");
        }
        if (was) self->hooks_.trayGone();
      },
      this, nullptr);
}

// One entry's menu item, shown; a click reports the index kept on it as "orvask-index".
GtkWidget* QuickAccess::makeTrayItem(const TrayEntry& e) {
  GtkWidget* item = e.kind == TrayEntry::Kind::Separator
                        ? gtk_separator_menu_item_new()
                        : gtk_menu_item_new_with_mnemonic(e.label.c_str());
  if (e.kind == TrayEntry::Kind::Empty) gtk_widget_set_sensitive(item, FALSE);
  if (e.kind != TrayEntry::Kind::Separator && e.kind != TrayEntry::Kind::Empty) {
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer data) {
                       auto* self = static_cast<QuickAccess*>(data);
                       self->hooks_.trayActivated(
                           GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(it), "orvask-index")));
                     }),
                     this);
  }
  gtk_widget_show_all(item);
  return item;
}

// Only the entries that differ from those shown are made again, between the first and the last
// that changed: with hundreds of favourites, building the whole menu anew (and the menu protocol
// sending all of it) held the window's thread, and with it the page's answers and frames, for
// tens of milliseconds after every toggle.
void QuickAccess::setTrayMenu(const std::vector<TrayEntry>& entries) {
  if (!menu_) {
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    if (indicator_) app_indicator_set_menu(static_cast<AppIndicator*>(indicator_), GTK_MENU(menu_));
  }
  const auto grouped = [](const std::vector<TrayEntry>& list) {
    return std::ranges::any_of(list, [](const TrayEntry& e) { return !e.group.empty(); });
  };
  if (grouped(entries) || grouped(menuEntries_)) {
    setGroupedTrayMenu(entries);
    return;
  }
  const std::size_t was = menuEntries_.size();
  std::size_t head = 0;
  while (head < was && head < entries.size() && menuEntries_[head] == entries[head]) ++head;
  std::size_t tail = 0;
  while (tail < was - head && tail < entries.size() - head &&
         menuEntries_[was - 1 - tail] == entries[entries.size() - 1 - tail]) {
    ++tail;
  }
  for (std::size_t i = head; i < was - tail; ++i) gtk_widget_destroy(menuItems_[i]);
  menuItems_.erase(menuItems_.begin() + static_cast<std::ptrdiff_t>(head),
                   menuItems_.begin() + static_cast<std::ptrdiff_t>(was - tail));
  for (std::size_t i = head; i < entries.size() - tail; ++i) {
    GtkWidget* item = makeTrayItem(entries[i]);
    gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), item, static_cast<gint>(i));
    menuItems_.insert(menuItems_.begin() + static_cast<std::ptrdiff_t>(i), item);
  }
  // An entry's index is what a click reports; those after the change have moved.
  for (std::size_t i = head; i < menuItems_.size(); ++i) {
    g_object_set_data(G_OBJECT(menuItems_[i]), "orvask-index", GSIZE_TO_POINTER(i));
  }
  menuEntries_ = entries;
}

// A menu with submenus is drawn whole: it is drawn only while favourites carry several tags, and
// an entry's place in the menus is no longer its index. Each item still reports its entry's index.
void QuickAccess::setGroupedTrayMenu(const std::vector<TrayEntry>& entries) {
  for (GtkWidget* item : menuItems_) gtk_widget_destroy(item);
  menuItems_.clear();
  GtkWidget* submenu = nullptr;
  std::string group;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TrayEntry& e = entries[i];
    GtkWidget* shell = menu_;
    if (!e.group.empty()) {
      if (submenu == nullptr || e.group != group) {
        GtkWidget* holder = gtk_menu_item_new_with_mnemonic(e.group.c_str());
        submenu = gtk_menu_new();
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(holder), submenu);
        gtk_widget_show_all(holder);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), holder);
        menuItems_.push_back(holder);
        group = e.group;
      }
      shell = submenu;
    } else {
      submenu = nullptr;
    }
    GtkWidget* item = makeTrayItem(e);
    g_object_set_data(G_OBJECT(item), "orvask-index", GSIZE_TO_POINTER(i));
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
    if (shell == menu_) menuItems_.push_back(item);
  }
  // The next flat menu is drawn whole too: these items are not one per entry.
  menuEntries_ = entries;
}

// --- Focus and paste ---

bool QuickAccess::oursHasFocus() const { return hasFocus(window_) || hasFocus(quick_); }

bool QuickAccess::hasFocus(GtkWidget* widget) const {
  Display* dpy = xDisplay();
  GdkWindow* gw = widget ? gtk_widget_get_window(widget) : nullptr;
  if (!dpy || !gw || !gtk_widget_get_visible(widget)) return false;
  const Window ours = gdk_x11_window_get_xid(gw);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  // The focus may sit on a child of our window, or our window in a window manager's frame.
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  for (Window w = focus; w != 0 && w != PointerRoot;) {
    if (w == ours) {
      gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
      return true;
    }
    Window root, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) break;
    if (children) XFree(children);
    if (parent == root) break;
    w = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  return activeWindow(dpy) == ours;
}

void QuickAccess::rememberFocus() {
  Display* dpy = xDisplay();
  if (!dpy || oursHasFocus()) return;
  Window w = activeWindow(dpy);
  if (w == 0) {
    int revert = 0;
    XGetInputFocus(dpy, &w, &revert);
  }
  if (w != 0 && w != PointerRoot && w != DefaultRootWindow(dpy)) previous_ = w;
}

void QuickAccess::pasteIntoPrevious(bool oursHadFocus, std::size_t caretBack) {
  Display* dpy = xDisplay();
  if (!dpy || !xtest_) return;
  const Window target = oursHadFocus ? previous_ : 0;
  if (oursHadFocus && target == 0) {
    hooks_.log("no window had the focus before ours: nothing was pasted");
    return;
  }
  struct Paste {
    QuickAccess* self;
    Window target;
    std::size_t caretBack;
  };
  // The keys must reach the other window, not ours on its way out: they are sent once it has
  // the focus back.
  if (pasteTimer_) g_source_remove(pasteTimer_);
  if (caretTimer_) g_source_remove(caretTimer_);
  caretTimer_ = 0;
  pendingCaret_ = 0;
  pasteTimer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kPasteDelayMs,
      +[](gpointer data) -> gboolean {
        auto* p = static_cast<Paste*>(data);
        p->self->pasteTimer_ = 0;
        Display* d = xDisplay();
        if (p->target != 0 && !activate(d, p->target)) {
          p->self->hooks_.log("the window that had the focus is gone: nothing was pasted");
          return G_SOURCE_REMOVE;
        }
        const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
        const KeyCode v = XKeysymToKeycode(d, XK_v);
        XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
        XTestFakeKeyEvent(d, v, True, CurrentTime);
        XTestFakeKeyEvent(d, v, False, CurrentTime);
        XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
        XFlush(d);
        if (p->caretBack > 0) p->self->caretAfterFetch(p->caretBack);
        return G_SOURCE_REMOVE;
      },
      new Paste{this, target, caretBack}, [](gpointer data) { delete static_cast<Paste*>(data); });
}

gboolean QuickAccess::caretDue(gpointer data) {
  auto* self = static_cast<QuickAccess*>(data);
  self->caretTimer_ = 0;
  self->sendCaretKeys();
  return G_SOURCE_REMOVE;
}

void QuickAccess::caretAfterFetch(std::size_t presses) {
  pendingCaret_ = presses;
  if (caretTimer_) g_source_remove(caretTimer_);
  caretTimer_ = g_timeout_add(kCaretFallbackMs, &QuickAccess::caretDue, this);
}

void QuickAccess::clipboardServed() {
  if (pendingCaret_ == 0) return;
  if (caretTimer_) g_source_remove(caretTimer_);
  // After this dispatch, once the text has gone out to the target ahead of the keys.
  caretTimer_ = g_idle_add(&QuickAccess::caretDue, this);
}

void QuickAccess::sendCaretKeys() {
  const std::size_t presses = std::exchange(pendingCaret_, 0);
  Display* d = xDisplay();
  if (!d || presses == 0) return;
  const KeyCode left = XKeysymToKeycode(d, XK_Left);
  for (std::size_t i = 0; i < presses; ++i) {
    XTestFakeKeyEvent(d, left, True, CurrentTime);
    XTestFakeKeyEvent(d, left, False, CurrentTime);
  }
  XFlush(d);
}

void QuickAccess::giveFocusBack() {
  Display* dpy = xDisplay();
  if (dpy && previous_ != 0) (void)activate(dpy, previous_);
}

void QuickAccess::moveToCurrentDesktop() {
  GdkWindow* gw = gtk_widget_get_window(window_);
  if (xDisplay() && gw) gdk_x11_window_move_to_current_desktop(gw);
}

guint32 QuickAccess::serverTime() const {
  GdkWindow* gw = gtk_widget_get_window(window_);
  return xDisplay() && gw ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
}

}  // namespace orvask
