// What brings the window up from anywhere on the Linux desktop and what may follow a copy: the
// global key (X11), the activation that `orvask-cli show` sends over D-Bus, the tray icon, and
// the paste into the window that had the focus before ours. Each degrades to a log line where
// its library, service or display cannot do it.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/common/tray_menu.hpp"

namespace orvask {

// Everything here runs on the window's thread.
class QuickAccess {
 public:
  struct Hooks {
    std::function<void(guint32 time)> summon;  // bring the window up; 0: no event time known
    std::function<void(guint32 time)> key;     // the global key was pressed
    std::function<void(std::size_t index)> trayActivated;
    std::function<void()> trayGone;  // the tray host went away
    std::function<void(const std::string&)> log;
  };
  QuickAccess(GtkWidget* window, Hooks hooks);
  ~QuickAccess();
  QuickAccess(const QuickAccess&) = delete;
  QuickAccess& operator=(const QuickAccess&) = delete;

  // "x11", "wayland", or "" for any other display.
  const std::string& session() const { return session_; }

  // Grabs `accelerator` (GTK's syntax, "<Ctrl><Alt>space") in place of the key grabbed before;
  // "" releases it. Gives why it could not be grabbed, "" when it was (or where no program may
  // grab a key: the page explains that by the session).
  std::string setGlobalKey(const std::string& accelerator);
  bool keyBound() const { return !boundKey_.empty(); }

  // Answers org.freedesktop.Application.Activate at the app id's object path, and owns the app id
  // on the session bus while no earlier window does. The object stays on each window's own
  // connection, so every window has one; `orvask-cli show` reaches the owner of the name.
  void exportActivation(const char* appId);

  void setTrayMenu(const std::vector<TrayEntry>& entries);
  // The same for a menu whose favourites stand in submenus, drawn whole.
  void setGroupedTrayMenu(const std::vector<TrayEntry>& entries);
  GtkWidget* makeTrayItem(const TrayEntry& e);
  bool trayShown() const { return indicator_ != nullptr && trayHost_; }

  // Our second window (the quick pick): never taken for the window the user came from.
  void setQuickWindow(GtkWidget* quick) { quick_ = quick; }
  // Gives the focus back to the window that had it before ours, if one is known.
  void giveFocusBack();

  // Before our window is raised: remembers which window had the focus.
  void rememberFocus();
  bool canPaste() const { return xtest_; }
  // Hides nothing itself: after the caller hid our window, gives the focus back to the window
  // that had it before ours (or leaves it where it is when ours did not have it) and sends it
  // Ctrl+V, then Left `caretBack` times once the text is in.
  void pasteIntoPrevious(bool oursHadFocus, std::size_t caretBack = 0);
  // Our clipboard's text was just handed to a program that asked for it (a paste).
  void clipboardServed();
  // Whether the keyboard focus is in our window now (either of them; the quick pick alone).
  bool oursHasFocus() const;
  bool quickHasFocus() const { return hasFocus(quick_); }

  // Puts the window on the desktop the user is looking at, before it is presented.
  void moveToCurrentDesktop();
  // A timestamp for presenting the window when the request came with none.
  guint32 serverTime() const;

 private:
  void startTray(const char* appId);
  static void onKey(const char* keystring, void* data);
  static void onActivate(GApplication*, gpointer data);
  static GdkFilterReturn onRootEvent(GdkXEvent* xevent, GdkEvent*, gpointer data);

  bool isOurs(unsigned long xid) const;
  bool hasFocus(GtkWidget* widget) const;

  GtkWidget* window_;
  GtkWidget* quick_ = nullptr;
  Hooks hooks_;
  std::string session_;
  std::string boundKey_;
  std::string wantedKey_;  // the key the page asked for, grabbed or not
  bool keybinderReady_ = false;
  bool xtest_ = false;
  unsigned long previous_ = 0;    // the X window that had the focus before ours; 0: none known
  unsigned long activeAtom_ = 0;  // _NET_ACTIVE_WINDOW, where a window manager keeps it
  GApplication* gapp_ = nullptr;
  guint nameId_ = 0;
  // Another window of the app owns the bus name and this one waits for it: that window most
  // likely holds the global key.
  bool nameElsewhere_ = false;
  guint trayWatch_ = 0;
  bool trayHost_ = false;
  bool trayLogged_ = false;
  std::string appId_;
  guint pasteTimer_ = 0;
  guint caretTimer_ = 0;
  // Left presses that wait for the pasted text to be fetched; 0 for none.
  std::size_t pendingCaret_ = 0;
  // After a paste: the caret keys once the target fetched the text (or after a while).
  void caretAfterFetch(std::size_t presses);
  // The caret keys' timer or idle callback: sends them, once.
  static gboolean caretDue(gpointer data);
  void sendCaretKeys();
  void* indicator_ = nullptr;  // AppIndicator*
  // Whether the tray host took the indicator; until it does, it is made again a few times.
  bool trayRegistered_ = false;
  guint trayCheck_ = 0;
  int trayRemakes_ = 0;
  void makeIndicator();
  void checkTrayLater();
  static gboolean trayCheckDue(gpointer data);
  GtkWidget* menu_ = nullptr;
  // What the menu shows, entry by entry, and the item of each (owned by the menu).
  std::vector<TrayEntry> menuEntries_;
  std::vector<GtkWidget*> menuItems_;
};

}  // namespace orvask
