// A stand-in for a chat window in the window tests: one text entry that takes pastes as any GTK
// program does, and prints its whole text on a line of its own after every change (standard
// output), and the caret's place in characters after every move (standard error).
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "paste-target");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) {
                     gchar* text = gtk_editable_get_chars(e, 0, -1);
                     // One line per change, whatever the text holds.
                     std::string line;
                     for (const char* c = text; *c; ++c) {
                       if (*c == '\n') {
                         line += "\\n";
                       } else if (*c == '\\') {
                         line += "\\\\";
                       } else {
                         line += *c;
                       }
                     }
                     std::printf("text: %s\n", line.c_str());
                     std::fflush(stdout);
                     g_free(text);
                   }),
                   nullptr);
  g_signal_connect(
      entry, "notify::cursor-position", G_CALLBACK(+[](GObject* e, GParamSpec*, gpointer) {
        std::fprintf(stderr, "caret: %d\n", gtk_editable_get_position(GTK_EDITABLE(e)));
        std::fflush(stderr);
      }),
      nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
