// The file dialogs of the GTK shell: one at a time, shown on the window's thread for a task that
// waits for the chosen path.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "app/shell.hpp"
#include "shell/common/task_runner.hpp"

namespace orvask {

class GtkFileDialogs {
 public:
  explicit GtkFileDialogs(TaskRunner& tasks);
  GtkFileDialogs(const GtkFileDialogs&) = delete;
  GtkFileDialogs& operator=(const GtkFileDialogs&) = delete;

  // Window thread: the window the dialogs are modal to.
  void setParent(GtkWidget* window) { parent_ = window; }
  // From a task: shows the save or the open dialog and waits for it. The chosen full path, or ""
  // when the user cancelled; an error when another dialog is open, or the window closed.
  [[nodiscard]] Result<std::string> run(bool save, const DialogOptions& options);
  // Window thread, as the window goes: closes what is open.
  void closeAll();

 private:
  struct DialogRun {
    GtkFileDialogs* impl;
    bool save;
    DialogOptions options;
    std::function<void(Result<std::string>)> done;
  };
  void showDialog(std::unique_ptr<DialogRun> run);
  static void onDialogResponse(GtkNativeDialog* native, gint response, gpointer data);
  void askReplace(std::unique_ptr<DialogRun> run, const std::string& path);

  TaskRunner& tasks_;
  // Window thread only.
  GtkWidget* parent_ = nullptr;
  // The one file dialog (or its replace question) that is open; a second one is refused.
  bool dialogOpen_ = false;
  GtkNativeDialog* openDialog_ = nullptr;
  GtkWidget* openQuestion_ = nullptr;
};

}  // namespace orvask
