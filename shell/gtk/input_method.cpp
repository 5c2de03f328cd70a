// The web view's input method, hosted by the window. The engine's own context hands GTK the view's
// drawing surface as the input method's client window; GTK's XIM module (the default for Japanese,
// Chinese and Korean locales) then asks X for that surface's window id, which turns it into a
// native child window, and from that moment the view's drawing no longer reaches the screen: the
// window freezes as soon as a text field takes the focus. Here the client window is the toplevel,
// which is a native window anyway; every other input method (ibus, fcitx, the simple one) works
// the same with either, since they are told where the caret is in the toplevel's coordinates.
#include "shell/gtk/input_method.hpp"

#include <gtk/gtk.h>

#include <string>

namespace orvask {
namespace {

struct WindowInputMethod {
  WebKitInputMethodContext parent;
  GtkIMContext* im;
  GtkWidget* view;  // not owned: the view owns this context
  GdkWindow* client;
  // The last text around the caret that the page reported, for input methods that ask for it.
  std::string* surrounding;
  int surroundingCursor;
};

struct WindowInputMethodClass {
  WebKitInputMethodContextClass parent_class;
};

GType windowInputMethodType();

WindowInputMethod* self(WebKitInputMethodContext* context) {
  return G_TYPE_CHECK_INSTANCE_CAST(context, windowInputMethodType(), WindowInputMethod);
}

// The toplevel's window once the view sits in a realized window, else none.
GdkWindow* toplevelWindow(GtkWidget* view) {
  GtkWidget* top = gtk_widget_get_toplevel(view);
  if (!gtk_widget_is_toplevel(top) || !gtk_widget_get_realized(top)) return nullptr;
  return gtk_widget_get_window(top);
}

void attach(WindowInputMethod* m) {
  GdkWindow* window = m->view ? toplevelWindow(m->view) : nullptr;
  if (window == m->client) return;
  m->client = window;
  gtk_im_context_set_client_window(m->im, window);
}

void setEnablePreedit(WebKitInputMethodContext* context, gboolean enabled) {
  gtk_im_context_set_use_preedit(self(context)->im, enabled);
}

// The preedit text with its underlines in character offsets, as the engine draws them: the input
// method's own underlined runs, or the whole text when it marks none.
void getPreedit(WebKitInputMethodContext* context, gchar** text, GList** underlines,
                guint* cursorOffset) {
  gchar* str = nullptr;
  PangoAttrList* attrs = nullptr;
  gint cursor = 0;
  gtk_im_context_get_preedit_string(self(context)->im, &str, &attrs, &cursor);
  if (underlines) {
    *underlines = nullptr;
    const glong length = g_utf8_strlen(str, -1);
    if (attrs) {
      PangoAttrIterator* it = pango_attr_list_get_iterator(attrs);
      do {
        if (!pango_attr_iterator_get(it, PANGO_ATTR_UNDERLINE)) continue;
        gint start = 0, end = 0;
        pango_attr_iterator_range(it, &start, &end);
        const gint bytes = static_cast<gint>(strlen(str));
        if (end > bytes) end = bytes;
        if (start >= end) continue;
        const glong from = g_utf8_pointer_to_offset(str, str + start);
        const glong to = g_utf8_pointer_to_offset(str, str + end);
        *underlines = g_list_prepend(
            *underlines,
            webkit_input_method_underline_new(static_cast<guint>(from), static_cast<guint>(to)));
      } while (pango_attr_iterator_next(it));
      pango_attr_iterator_destroy(it);
      *underlines = g_list_reverse(*underlines);
    }
    if (*underlines == nullptr && length > 0) {
      *underlines =
          g_list_prepend(nullptr, webkit_input_method_underline_new(0, static_cast<guint>(length)));
    }
  }
  if (attrs) pango_attr_list_unref(attrs);
  if (cursorOffset) *cursorOffset = static_cast<guint>(cursor < 0 ? 0 : cursor);
  if (text) {
    *text = str;
  } else {
    g_free(str);
  }
}

gboolean filterKeyEvent(WebKitInputMethodContext* context, GdkEventKey* event) {
  WindowInputMethod* m = self(context);
  attach(m);
  return gtk_im_context_filter_keypress(m->im, event);
}

void notifyFocusIn(WebKitInputMethodContext* context) {
  WindowInputMethod* m = self(context);
  attach(m);
  gtk_im_context_focus_in(m->im);
}

void notifyFocusOut(WebKitInputMethodContext* context) {
  gtk_im_context_focus_out(self(context)->im);
}

// The caret's box comes in the view's coordinates; the input method places its candidate window
// against the client window, the toplevel.
void notifyCursorArea(WebKitInputMethodContext* context, int x, int y, int width, int height) {
  WindowInputMethod* m = self(context);
  attach(m);
  GtkWidget* top = gtk_widget_get_toplevel(m->view);
  int tx = x, ty = y;
  if (top != m->view) gtk_widget_translate_coordinates(m->view, top, x, y, &tx, &ty);
  GdkRectangle area{tx, ty, width, height};
  gtk_im_context_set_cursor_location(m->im, &area);
}

void notifySurrounding(WebKitInputMethodContext* context, const gchar* text, guint length,
                       guint cursorIndex, guint /*selectionIndex*/) {
  WindowInputMethod* m = self(context);
  m->surrounding->assign(text ? text : "", text ? length : 0);
  m->surroundingCursor = static_cast<int>(cursorIndex);
  gtk_im_context_set_surrounding(m->im, m->surrounding->c_str(),
                                 static_cast<gint>(m->surrounding->size()), m->surroundingCursor);
}

void reset(WebKitInputMethodContext* context) { gtk_im_context_reset(self(context)->im); }

// What the input method says, passed on to the engine under the engine's names.
void onCommit(GtkIMContext*, const gchar* text, gpointer data) {
  g_signal_emit_by_name(data, "committed", text);
}
void onPreeditStart(GtkIMContext*, gpointer data) {
  g_signal_emit_by_name(data, "preedit-started");
}
void onPreeditChanged(GtkIMContext*, gpointer data) {
  g_signal_emit_by_name(data, "preedit-changed");
}
void onPreeditEnd(GtkIMContext*, gpointer data) { g_signal_emit_by_name(data, "preedit-finished"); }
gboolean onDeleteSurrounding(GtkIMContext*, gint offset, gint chars, gpointer data) {
  g_signal_emit_by_name(data, "delete-surrounding", offset, static_cast<guint>(chars));
  return TRUE;
}
gboolean onRetrieveSurrounding(GtkIMContext* im, gpointer data) {
  WindowInputMethod* m = self(WEBKIT_INPUT_METHOD_CONTEXT(data));
  gtk_im_context_set_surrounding(im, m->surrounding->c_str(),
                                 static_cast<gint>(m->surrounding->size()), m->surroundingCursor);
  return TRUE;
}

// The toplevel's window goes away with it (or the view moves): let go of it before it does.
void onUnrealize(GtkWidget*, gpointer data) {
  WindowInputMethod* m = self(WEBKIT_INPUT_METHOD_CONTEXT(data));
  m->client = nullptr;
  gtk_im_context_set_client_window(m->im, nullptr);
}

void windowInputMethodInit(GTypeInstance* instance, gpointer) {
  auto* m = reinterpret_cast<WindowInputMethod*>(instance);
  m->im = gtk_im_multicontext_new();
  m->view = nullptr;
  m->client = nullptr;
  m->surrounding = new std::string;
  m->surroundingCursor = 0;
  g_signal_connect(m->im, "commit", G_CALLBACK(onCommit), m);
  g_signal_connect(m->im, "preedit-start", G_CALLBACK(onPreeditStart), m);
  g_signal_connect(m->im, "preedit-changed", G_CALLBACK(onPreeditChanged), m);
  g_signal_connect(m->im, "preedit-end", G_CALLBACK(onPreeditEnd), m);
  g_signal_connect(m->im, "delete-surrounding", G_CALLBACK(onDeleteSurrounding), m);
  g_signal_connect(m->im, "retrieve-surrounding", G_CALLBACK(onRetrieveSurrounding), m);
}

GObjectClass* parentClass = nullptr;

void windowInputMethodFinalize(GObject* object) {
  auto* m = reinterpret_cast<WindowInputMethod*>(object);
  if (m->view)
    g_object_remove_weak_pointer(G_OBJECT(m->view), reinterpret_cast<gpointer*>(&m->view));
  g_signal_handlers_disconnect_by_data(m->im, m);
  gtk_im_context_set_client_window(m->im, nullptr);
  g_object_unref(m->im);
  delete m->surrounding;
  parentClass->finalize(object);
}

void windowInputMethodClassInit(gpointer klass, gpointer) {
  parentClass = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
  G_OBJECT_CLASS(klass)->finalize = windowInputMethodFinalize;
  auto* c = static_cast<WebKitInputMethodContextClass*>(klass);
  c->set_enable_preedit = setEnablePreedit;
  c->get_preedit = getPreedit;
  c->filter_key_event = filterKeyEvent;
  c->notify_focus_in = notifyFocusIn;
  c->notify_focus_out = notifyFocusOut;
  c->notify_cursor_area = notifyCursorArea;
  c->notify_surrounding = notifySurrounding;
  c->reset = reset;
}

GType windowInputMethodType() {
  static const GType type = g_type_register_static_simple(
      WEBKIT_TYPE_INPUT_METHOD_CONTEXT, "OrvaskWindowInputMethod", sizeof(WindowInputMethodClass),
      windowInputMethodClassInit, sizeof(WindowInputMethod), windowInputMethodInit,
      static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace

WebKitInputMethodContext* newWindowInputMethod(GtkWidget* view) {
  auto* context = WEBKIT_INPUT_METHOD_CONTEXT(g_object_new(windowInputMethodType(), nullptr));
  WindowInputMethod* m = self(context);
  m->view = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&m->view));
  g_signal_connect_object(view, "unrealize", G_CALLBACK(onUnrealize), context,
                          static_cast<GConnectFlags>(0));
  return context;
}

}  // namespace orvask
