// The file dialogs of the GTK shell: the system's file chooser, with the default extension
// added to a bare name and its own replace question for the name that results.
#include "shell/gtk/file_dialogs.hpp"

#include "shell/common/file_names.hpp"

namespace orvask {

// Shows one file chooser at a time for a task that blocks until the user has answered. run() hands
// the request to the window's thread, where showDialog opens the chooser and onDialogResponse
// reads the choice. A save whose name gained an extension may pass through askReplace, which
// either finishes the run or returns to showDialog. One DialogRun travels through all these steps,
// owned by whichever signal handler is pending, and dialogOpen_ stays true until just before its
// done callback is called.
GtkFileDialogs::GtkFileDialogs(TaskRunner& runner) : tasks_(runner) {}

// The shell calls this after stopping the task runner and before destroying the parent window.
// Each pointer is set only while its dialog is up, so with nothing open this does nothing.
void GtkFileDialogs::closeAll() {
  if (openDialog_) {
    gtk_native_dialog_destroy(openDialog_);
    openDialog_ = nullptr;  // its run is left to the process's end
  }
  if (openQuestion_) {
    gtk_widget_destroy(openQuestion_);
    openQuestion_ = nullptr;
  }
}

void GtkFileDialogs::showDialog(std::unique_ptr<DialogRun> run) {
  const bool save = run->save;
  const DialogOptions& o = run->options;
  // Save is tested first, so chooseFolder counts only when opening.
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(o.title.c_str(), GTK_WINDOW(parent_),
                                  save             ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : o.chooseFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                   : GTK_FILE_CHOOSER_ACTION_OPEN,
                                  save             ? "保存(_S)"
                                  : o.chooseFolder ? "選択(_S)"
                                                   : "開く(_O)",
                                  "キャンセル(_C)");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  for (const FileFilter& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.displayName.c_str());
    gtk_file_filter_add_pattern(filter, f.pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (!o.defaultFolder.empty())
    gtk_file_chooser_set_current_folder(chooser, o.defaultFolder.c_str());
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!o.defaultFileName.empty())
      gtk_file_chooser_set_current_name(chooser, o.defaultFileName.c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  // The signal now owns the run; onDialogResponse takes it back into a unique_ptr.
  g_signal_connect(native, "response", G_CALLBACK(onDialogResponse), run.release());
  openDialog_ = GTK_NATIVE_DIALOG(native);
  gtk_native_dialog_show(openDialog_);
}

void GtkFileDialogs::onDialogResponse(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
  GtkFileDialogs* impl = run->impl;
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
      path = name;
      g_free(name);
    }
  }
  // Cleared before the reference is dropped, so closeAll never finds a dialog that has already
  // answered.
  impl->openDialog_ = nullptr;
  g_object_unref(native);
  // A cancel leaves the path empty and skips the extension step, as does an open dialog.
  if (run->save && !path.empty()) {
    std::string withExt = withDefaultExtension(path, run->options.filters);
    if (withExt != path) {
      path = std::move(withExt);
      // The dialog asked about replacing the name as typed; the name we write gets its own
      // question when it exists.
      if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
        impl->askReplace(std::move(run), path);
        return;
      }
    }
  }
  // The slot is free before the caller hears the result. An empty path reports a cancel.
  impl->dialogOpen_ = false;
  run->done(path);
}

// Keeps dialogOpen_ set, so other requests stay refused while the question is up.
void GtkFileDialogs::askReplace(std::unique_ptr<DialogRun> run, const std::string& path) {
  gchar* base = g_path_get_basename(path.c_str());
  GtkWidget* question = gtk_message_dialog_new(
      GTK_WINDOW(parent_),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "「%s」は既にあります。置き換えますか？", base);
  g_free(base);
  gtk_dialog_add_buttons(GTK_DIALOG(question), "キャンセル(_C)", GTK_RESPONSE_CANCEL,
                         "置き換える(_R)", GTK_RESPONSE_ACCEPT, nullptr);
  // Enter on the question keeps the existing file.
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
  gtk_window_set_title(GTK_WINDOW(question), run->options.title.c_str());
  struct Ask {
    std::unique_ptr<DialogRun> run;
    std::string path;
  };
  auto* ask = new Ask{std::move(run), path};
  g_signal_connect(question, "response",
                   G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     // The handler captures nothing, since it must convert to a plain C callback;
                     // the run and path arrive through data and are freed on either return.
                     std::unique_ptr<Ask> a(static_cast<Ask*>(data));
                     GtkFileDialogs* impl = a->run->impl;
                     impl->openQuestion_ = nullptr;
                     gtk_widget_destroy(GTK_WIDGET(d));
                     // Any other response, such as Escape or closing the question, counts as a
                     // refusal.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       impl->dialogOpen_ = false;
                       a->run->done(a->path);
                       return;
                     }
                     // Back to the save dialog, in the same folder with the same name.
                     gchar* dir = g_path_get_dirname(a->path.c_str());
                     gchar* name = g_path_get_basename(a->path.c_str());
                     // For /home/u/list.csv the chooser reopens in /home/u with list.csv filled
                     // in. Only the run's own copy of the options changes.
                     a->run->options.defaultFolder = dir;
                     a->run->options.defaultFileName = name;
                     g_free(dir);
                     g_free(name);
                     impl->showDialog(std::move(a->run));
                   }),
                   ask);
  openQuestion_ = question;
  gtk_widget_show_all(question);
}

Result<std::string> GtkFileDialogs::run(bool save, const DialogOptions& options) {
  // Waiting here would block the very thread that has to show the dialog and deliver its answer.
  if (tasks_.onWindowThread()) {
    return std::unexpected(Error("a file dialog cannot wait on the window's own thread"));
  }
  // The outer result is empty when the wait was given up; the inner one carries the path or the
  // dialog's own error. The options are captured by value, so the posted work does not depend on
  // the caller's object.
  auto result = tasks_.await<Result<std::string>>(
      [this, save, options](std::function<void(Result<std::string>)> done) {
        // Tested and set on the window's thread alone, so two tasks asking at once need no lock:
        // the second finds it true.
        if (dialogOpen_) {
          done(std::unexpected(Error("別のファイル選択ダイアログが開いています")));
          return;
        }
        dialogOpen_ = true;
        showDialog(std::make_unique<DialogRun>(DialogRun{this, save, options, std::move(done)}));
      },
      std::nullopt);
  if (!result) return std::unexpected(Error("ウィンドウは閉じられています"));
  return std::move(*result);
}

}  // namespace orvask
