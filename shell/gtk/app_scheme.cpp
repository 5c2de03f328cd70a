// The Linux window's app:// scheme: the embedded page files under a strict policy, the bound
// calls as POST /bridge/<name> (each answered once, from its task), and the window's news as the
// one question GET /events that the page keeps open.
#include "shell/gtk/app_scheme.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <exception>

#include "app/operations.hpp"
#include "app/page_files.hpp"
#include "shell/common/file_names.hpp"
#include "base/json_writer.hpp"

namespace orvask {

namespace {

// A call: POST app://orvask/bridge/<name>, its body the JSON array of arguments, its answer
// {"result": v} or {"error": "text"} (with the service's notices), as the devserver's.
constexpr std::string_view kBridgePath = "/bridge/";
// The window's own news: GET app://orvask/events, answered when there is some with
// {"result": ["data-changed", "summon"]} (each name once, in the order they first happened);
// the page asks again at once.
constexpr std::string_view kEventsPath = "/events";
constexpr std::string_view kJsonType = "application/json; charset=utf-8";
// Far above any call's arguments (a snippet at most; import files are read by path).
constexpr std::size_t kMaxCallBody = 64u << 20;

}  // namespace

AppScheme::AppScheme(TaskRunner& runner, DesktopCore& desktop) : tasks_(runner), core_(desktop) {}

void AppScheme::registerOn(WebKitWebContext* context, const ShellSettings& shellSettings) {
  settings_ = &shellSettings;
  live_ = true;
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(context, kScheme, onAppRequest, this, nullptr);
}

void AppScheme::closeAll() {
  live_ = false;
  // Requests still held are let go unanswered: the page goes with the window.
  for (auto& [id, request] : calls_) g_object_unref(request);
  calls_.clear();
  for (WebKitURISchemeRequest* request : listeners_) g_object_unref(request);
  listeners_.clear();
}

// Queues `event` for the page (once, however often it happens before the page hears of it)
// and answers the page's open question, if there is one.
void AppScheme::tellPage(std::string_view event) {
  if (!live_) return;
  if (std::find(untold_.begin(), untold_.end(), event) == untold_.end())
    untold_.emplace_back(event);
  answerListeners();
}

void AppScheme::answerListeners() {
  if (listeners_.empty() || untold_.empty()) return;
  std::string reply = "{\"result\":[";
  for (const std::string& name : untold_) {
    if (reply.back() != '[') reply += ',';
    appendJsonString(reply, name);
  }
  reply += "]}";
  untold_.clear();
  std::vector<WebKitURISchemeRequest*> waiting = std::move(listeners_);
  listeners_.clear();
  for (WebKitURISchemeRequest* request : waiting) {
    respond(request, 200, "OK", kJsonType, reply);
    g_object_unref(request);
  }
}

// The page's question for news: answered at once with what it has not heard yet, else held.
void AppScheme::listen(WebKitURISchemeRequest* request) {
  listeners_.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  answerListeners();
}

// A new document is in the view: the questions held for the one before it would carry news
// to nobody, so they are let go unanswered and the news waits for the new page's question.
void AppScheme::pageCommitted() {
  for (WebKitURISchemeRequest* request : listeners_) g_object_unref(request);
  listeners_.clear();
}

// The request's body, read whole: the page's argument text.
Result<std::string> AppScheme::readBody(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return body;  // no body at all: the operation reports the missing arguments
  char buffer[16384];
  GError* error = nullptr;
  for (;;) {
    const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, &error);
    if (n <= 0) break;
    if (body.size() + static_cast<std::size_t>(n) > kMaxCallBody) {
      g_object_unref(in);
      return std::unexpected(Error("bridge: the call's arguments are larger than " +
                                   std::to_string(kMaxCallBody >> 20) + " MiB"));
    }
    body.append(buffer, static_cast<std::size_t>(n));
  }
  g_object_unref(in);
  if (error) {
    std::string why = error->message ? error->message : "unknown error";
    g_error_free(error);
    return std::unexpected(Error("bridge: cannot read the call's arguments: " + why));
  }
  return body;
}

// One bound call: `name` is the path's last segment, still percent-encoded.
void AppScheme::startCall(WebKitURISchemeRequest* request, std::string_view name) {
  const std::string encoded(name);
  gchar* raw = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (!raw || !g_utf8_validate(raw, -1, nullptr)) {
    g_free(raw);
    respond(request, 200, "OK", kJsonType,
            errorReplyJson("bridge: the operation's name in the path is not UTF-8 text without NUL"));
    return;
  }
  std::string op = raw;
  g_free(raw);
  auto args = readBody(request);
  if (!args) {
    respond(request, 200, "OK", kJsonType, errorReplyJson(args.error().message()));
    return;
  }
  const std::uint64_t id = nextCall_++;
  calls_.emplace(id, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  auto started = tasks_.spawn([this, id, op = std::move(op), args = std::move(*args)] {
    Answered answered;
    try {
      answered = core_.call(op, args);
    } catch (const std::exception& e) {
      answered = Answered(errorReplyJson(std::string("bridge: ") + e.what()));
    }
    tasks_.post([this, id, out = std::move(answered.reply)] { answer(id, out); });
    if (answered.then) answered.then();
  });
  if (!started) answer(id, errorReplyJson("bridge: " + started.error().message()));
}

void AppScheme::answer(std::uint64_t id, const std::string& text) {
  auto it = calls_.find(id);
  if (it == calls_.end()) return;
  WebKitURISchemeRequest* request = it->second;
  calls_.erase(it);
  respond(request, 200, "OK", kJsonType, text);
  g_object_unref(request);
}

// Answers with a copy of `body`.
void AppScheme::respond(WebKitURISchemeRequest* request, guint status, const char* reason,
                        std::string_view mimeType, const std::string& body) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  respond(request, status, reason, mimeType, bytes);
  g_bytes_unref(bytes);
}

// Answers with `body`, which lives as long as the process (an embedded file, a literal).
void AppScheme::respondStatic(WebKitURISchemeRequest* request, guint status, const char* reason,
                              std::string_view mimeType, std::string_view body) {
  GBytes* bytes = g_bytes_new_static(body.data(), body.size());
  respond(request, status, reason, mimeType, bytes);
  g_bytes_unref(bytes);
}

void AppScheme::respond(WebKitURISchemeRequest* request, guint status, const char* reason,
                        std::string_view mimeType, GBytes* body) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  const gsize size = g_bytes_get_size(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, reason);
  const std::string type(mimeType);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              settings_->contentSecurityPolicy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void AppScheme::onAppRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<AppScheme*>(data);
  static constexpr std::string_view kNotFound = "not found\n";
  static constexpr std::string_view kTextType = "text/plain; charset=utf-8";
  const char* rawMethod = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view method = rawMethod ? rawMethod : "GET";
  // Kept percent-encoded: a path is served only when it is exactly an embedded file's path.
  GUri* uri =
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  std::string path;
  bool ours = false;
  if (uri) {
    const char* host = g_uri_get_host(uri);
    ours = host && std::string_view(host) == kHost;
    path = g_uri_get_path(uri);
    g_uri_unref(uri);
  }
  if (ours && path.starts_with(kBridgePath)) {
    const std::string_view name = std::string_view(path).substr(kBridgePath.size());
    if (method != "POST") {
      impl->respond(request, 405, "Method Not Allowed", kJsonType,
                    errorReplyJson("bridge: a call is a POST of its arguments, not a " +
                                   std::string(method)));
    } else if (name.find('/') != std::string_view::npos) {
      impl->respond(request, 404, "Not Found", kJsonType,
                    errorReplyJson("bridge: no call at " + path));
    } else {
      impl->startCall(request, name);
    }
    return;
  }
  if (method != "GET" && method != "HEAD") {
    impl->respondStatic(request, 405, "Method Not Allowed", kTextType, "method not allowed\n");
    return;
  }
  if (ours && path == kEventsPath) {
    impl->listen(request);
    return;
  }
  const PageFile* file =
      ours ? findPageFile(impl->settings_->pageFiles, pagePathOf(path.c_str())) : nullptr;
  if (!file) {
    impl->respondStatic(request, 404, "Not Found", kTextType, kNotFound);
    return;
  }
  impl->respondStatic(request, 200, "OK", file->mimeType, file->data);
}

}  // namespace orvask
