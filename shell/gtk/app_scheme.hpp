// The Linux window's app:// scheme: the page's files, its calls and its news. No script value is
// held anywhere: every JSCValue in this process would start a script engine of its own beside
// the page's, so the page reaches the service by fetch alone.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.hpp"
#include "shell/common/desktop_core.hpp"
#include "shell/common/task_runner.hpp"

namespace orvask {

class AppScheme {
 public:
  static constexpr const char* kScheme = "app";
  static constexpr const char* kHost = "orvask";
  static constexpr const char* kStartUri = "app://orvask/";

  // The calls run on tasks of `tasks` through `core`; both outlive the scheme.
  AppScheme(TaskRunner& tasks, DesktopCore& core);
  AppScheme(const AppScheme&) = delete;
  AppScheme& operator=(const AppScheme&) = delete;

  // Window thread, before the first load: serves `settings` (its page files and policy, which
  // outlive the run) on `context`.
  void registerOn(WebKitWebContext* context, const ShellSettings& settings);
  // Window thread: queues `event` for the page (once, however often it happens before the page
  // hears of it) and answers the page's open question, if there is one.
  void tellPage(std::string_view event);
  // Window thread: a new document is in the view.
  void pageCommitted();
  // Window thread, as the window goes: lets every held request go unanswered.
  void closeAll();

 private:
  static void onAppRequest(WebKitURISchemeRequest* request, gpointer data);
  // The request's body, read whole: the page's argument text.
  static Result<std::string> readBody(WebKitURISchemeRequest* request);
  // One bound call: `name` is the path's last segment, still percent-encoded.
  void startCall(WebKitURISchemeRequest* request, std::string_view name);
  void answer(std::uint64_t id, const std::string& text);
  // The page's question for news: answered at once with what it has not heard yet, else held.
  void listen(WebKitURISchemeRequest* request);
  void answerListeners();
  // Answers with a copy of `body`.
  void respond(WebKitURISchemeRequest* request, guint status, const char* reason,
               std::string_view mimeType, const std::string& body);
  // Answers with `body`, which lives as long as the process (an embedded file, a literal).
  void respondStatic(WebKitURISchemeRequest* request, guint status, const char* reason,
                     std::string_view mimeType, std::string_view body);
  void respond(WebKitURISchemeRequest* request, guint status, const char* reason,
               std::string_view mimeType, GBytes* body);

  TaskRunner& tasks_;
  DesktopCore& core_;
  const ShellSettings* settings_ = nullptr;
  // --- Window thread only. ---
  bool live_ = false;  // the window is up
  // Bridge requests that wait for their task, by call number (one reference each). A request
  // whose page went away meanwhile (a reload, a crash) is still answered: WebKit drops it.
  std::map<std::uint64_t, WebKitURISchemeRequest*> calls_;
  std::uint64_t nextCall_ = 1;
  // The page's open questions for news (one reference each; one, but for a moment around a
  // reload), and the news that no question has carried yet.
  std::vector<WebKitURISchemeRequest*> listeners_;
  std::vector<std::string> untold_;
};

}  // namespace orvask
