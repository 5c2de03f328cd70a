// The HTTP bridge. Each connection is served on a thread of its own, so calls overlap like they do
// under the desktop shell. Only the loopback address is bound, and a request must name this
// server in its Host (no DNS rebinding) and, when it is a POST with an Origin, come from the page
// itself (no other site may drive it).
#include "shell/http/dev_server.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <thread>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "app/page_files.hpp"
#include "store/json_reader.hpp"
#include "store/json_writer.hpp"

namespace orvask {

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";
// Bounds the connections served at once; the accept loop waits when all are busy.
constexpr std::size_t kMaxConnections = 64;
// Bridge arguments are small: a snippet at most. Import files are read by path, not sent.
constexpr std::size_t kMaxBody = 8 << 20;

// One thread per connection, at most `max` at once.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t max) : max_(max) {}

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return active_ < max_; });
    ++active_;
    lock.unlock();
    auto task = std::make_shared<std::function<void()>>(std::move(fn));
    try {
      std::thread([this, task] { runAndRelease(*task); }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: serve this connection on the accepting thread instead.
      runAndRelease(*task);
    }
  }

  void shutdown() override {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return active_ == 0; });
  }

 private:
  void runAndRelease(std::function<void()>& fn) {
    fn();
    std::lock_guard lock(mu_);
    --active_;
    changed_.notify_all();
  }

  const std::size_t max_;
  // Guards `active_`; `changed_` signals each change of it.
  std::mutex mu_;
  std::condition_variable changed_;
  std::size_t active_ = 0;
};

void sendJson(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, kJson);
}

void sendError(httplib::Response& res, int status, std::string_view text) {
  std::string body = "{\"error\":";
  appendJsonString(body, text);
  body.push_back('}');
  sendJson(res, status, body);
}

std::string stringArray(const std::vector<std::string>& items) {
  std::string out;
  JsonWriter w(out, false);
  w.beginArray();
  for (const std::string& s : items) w.value(s);
  w.endArray();
  return out;
}

// The body of POST /test/dialog: {"path": "..."} answers the next dialog ("" cancels);
// {"error": "..."} makes it fail to show.
struct DialogAnswer {
  bool isError = false;
  std::string text;
};

Result<DialogAnswer> readDialogAnswer(std::string_view body) {
  JsonReader r(body);
  if (r.peek() != JsonReader::Token::ObjectBegin) {
    return fail(R"(expected an object {"path": "..."} or {"error": "..."})");
  }
  if (auto s = r.beginObject(); !s) return std::unexpected(s.error());
  DialogAnswer answer;
  int given = 0;
  std::string key;
  const MemberPath root;
  for (;;) {
    auto more = r.nextMember(key);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    Status s;
    if (key == "path" || key == "error") {
      answer.isError = key == "error";
      ++given;
      if (r.peek() != JsonReader::Token::String) {
        return std::unexpected(r.typeError(root.member(key), "a string"));
      }
      s = r.readString(answer.text);
    } else {
      s = r.skipValue();
    }
    if (!s) return std::unexpected(s.error());
  }
  if (auto s = r.finish(); !s) return std::unexpected(s.error());
  if (given != 1) return fail(R"(expected exactly one of "path" and "error")");
  return answer;
}

}  // namespace

bool DevServerShell::beginCall() {
  std::lock_guard lock(callsMu_);
  if (draining_) return false;
  ++inFlight_;
  return true;
}

void DevServerShell::endCall() {
  std::lock_guard lock(callsMu_);
  if (--inFlight_ == 0) idle_.notify_all();
}

void DevServerShell::drain() {
  std::unique_lock lock(callsMu_);
  draining_ = true;
  idle_.wait(lock, [&] { return inFlight_ == 0; });
}

Status DevServerShell::Run(const ShellSettings& settings) {
  if (settings.bound == nullptr) return fail("no bound object to serve");
  httplib::Server server;
  server.new_task_queue = [] { return new ConnectionThreads(kMaxConnections); };
  server.set_payload_max_length(kMaxBody);
  // The library's default also sets SO_REUSEPORT, which would let a second server bind the same
  // port and take over part of its connections; reusing an address in TIME_WAIT is all we want.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_default_headers(
      {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});

  int port = port_;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) return fail("cannot listen on 127.0.0.1:" + std::to_string(port_));
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string origin = "http://" + host;

  server.set_pre_routing_handler([host, origin](const httplib::Request& req,
                                                httplib::Response& res) {
    if (req.get_header_value_count("Host") != 1 || req.get_header_value("Host") != host) {
      sendError(res, 403, "refused: the Host header must be " + host);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method == "POST" && req.has_header("Origin") &&
        (req.get_header_value_count("Origin") != 1 || req.get_header_value("Origin") != origin)) {
      sendError(res, 403, "refused: a POST must come from " + origin);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                  std::exception_ptr) { sendError(res, 500, "internal error"); });

  App& app = *settings.bound;
  server.Post(
      R"(/bridge/([^/]*))", [this, &app](const httplib::Request& req, httplib::Response& res) {
        if (!beginCall()) return sendError(res, 503, "the server is shutting down");
        const CallReply reply = callOperation(app, req.matches[1].str(), req.body);
        endCall();
        sendJson(res, reply.outcome == CallReply::Outcome::Rejected ? 400 : 200, replyJson(reply));
      });

  server.Get("/test/clipboard", [this](const httplib::Request&, httplib::Response& res) {
    std::string body = "{\"text\":";
    appendJsonString(body, clipboard());
    body.push_back('}');
    sendJson(res, 200, body);
  });
  server.Post("/test/dialog", [this](const httplib::Request& req, httplib::Response& res) {
    auto answer = readDialogAnswer(req.body);
    if (!answer) return sendError(res, 400, "/test/dialog: " + answer.error().message());
    if (answer->isError) {
      queueDialogFailure(std::move(answer->text));
    } else {
      queueDialogAnswer(std::move(answer->text));
    }
    sendJson(res, 200, R"({"ok":true})");
  });
  server.Post("/test/fail-clipboard", [this](const httplib::Request&, httplib::Response& res) {
    failNextClipboard();
    sendJson(res, 200, R"({"ok":true})");
  });
  server.Get("/test/log", [this](const httplib::Request&, httplib::Response& res) {
    sendJson(res, 200, stringArray(logged()));
  });
  server.Get("/test/opened", [this](const httplib::Request&, httplib::Response& res) {
    sendJson(res, 200, stringArray(openedFolders()));
  });

  const std::span<const PageFile> files = settings.pageFiles;
  const std::string csp = settings.contentSecurityPolicy;
  server.Get(R"(/.*)", [files, csp](const httplib::Request& req, httplib::Response& res) {
    const std::string_view path =
        req.path == "/" ? "index.html" : std::string_view(req.path).substr(1);
    const PageFile* file = findPageFile(files, path);
    if (file == nullptr) {
      res.status = 404;
      res.set_content("not found\n", "text/plain; charset=utf-8");
      return;
    }
    res.set_header("Content-Security-Policy", csp);
    res.set_content(file->data.data(), file->data.size(), std::string(file->mimeType));
  });

  // Like the desktop shell: startup beside the first requests, on a thread of its own.
  std::thread startup([&] {
    if (settings.startup) settings.startup(*this);
  });
  out_ << "http://" << host << "/" << std::endl;
  const bool served = server.listen_after_bind();
  startup.join();
  if (!served) return fail("the server on " + host + " stopped unexpectedly");
  return {};
}

}  // namespace orvask
