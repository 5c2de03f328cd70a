// The web view's input method, hosted by the window rather than by the view itself, so that an
// input method which needs a real X window (XIM) never turns the view's drawing surface into one.
#pragma once

#include <webkit2/webkit2.h>

namespace orvask {

// A new input-method context for `view` (owned by the caller, as webkit_web_view_set_input_method
// _context expects to take a reference of its own). It wraps GTK's usual input-method choice (the
// user's GTK_IM_MODULE, the desktop's setting, or the locale's default), with the view's toplevel
// window as the client window.
WebKitInputMethodContext* newWindowInputMethod(GtkWidget* view);

}  // namespace orvask
