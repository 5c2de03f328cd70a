// The HTTP bridge. Connections are served by a pool of threads, so calls overlap like they do
// under the desktop shell, and a slow or silent client is dropped after a few seconds. Only the
// loopback address is bound, and a request must name this server in its Host (no DNS rebinding)
// and, when it is a POST with an Origin, come from the page itself (no other site may drive it).
#include "shell/http/dev_server.hpp"

#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "app/operations.hpp"
#include "app/page_files.hpp"
#include "shell/common/file_names.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace orvask {

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";
// Bridge arguments are small: a snippet at most. Import files are read by path, not sent.
constexpr std::size_t kMaxBody = 8 << 20;
// A request's line, headers and body must all have arrived this long after its first byte. A
// per-read timeout alone lets a client that trickles a byte now and then hold a worker forever.
constexpr std::chrono::seconds kRequestDeadline{5};
// How long a kept-alive connection may wait for its next request, and each write for room.
constexpr std::chrono::seconds kIdleTimeout{5};
constexpr std::chrono::seconds kWriteTimeout{5};
// Connections served at once, and connections accepted but waiting for a worker. Past both,
// a connection is answered 503 at once: the accepting thread never waits.
constexpr std::size_t kMaxWorkers = 128;
constexpr std::size_t kMaxQueued = 128;
// A question for news is held this long at most, then answered with no news and asked again, so
// that a page that went away holds its worker no longer. Meanwhile the store is looked at at
// each interval: one stat, no lock. The first look waits one interval too, so that a page just
// told of a change has listed it before its next question could tell it again.
constexpr std::chrono::milliseconds kNewsHold{15000};
constexpr std::chrono::milliseconds kNewsInterval{400};

using Clock = std::chrono::steady_clock;

int millisUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
}

// Waits for `events` on `sock` until `deadline`; false on timeout, hang-up or error.
bool waitFor(int sock, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{sock, events, 0};
    const int n = ::poll(&p, 1, millisUntil(deadline));
    if (n > 0) return (p.revents & events) != 0 && (p.revents & (POLLERR | POLLNVAL)) == 0;
    if (n == 0 || errno != EINTR) return false;
  }
}

// One accepted connection as the library's request parser reads it, with its reads held to the
// current request's deadline rather than to a timeout per read.
class ConnectionStream final : public httplib::Stream {
 public:
  explicit ConnectionStream(int sock) : sock_(sock) {}

  // Waits up to kIdleTimeout for the first byte of a next request (or the peer's leaving, which
  // the parser then reads as the end), and starts that request's deadline.
  bool awaitRequest() {
    if (start_ == end_ && !waitFor(sock_, POLLIN, Clock::now() + kIdleTimeout)) return false;
    deadline_ = Clock::now() + kRequestDeadline;
    return true;
  }

  bool is_readable() const override { return start_ != end_ || waitFor(sock_, POLLIN, deadline_); }
  bool is_writable() const override {
    return waitFor(sock_, POLLOUT, Clock::now() + kWriteTimeout);
  }

  // The parser reads a byte at a time, so reads go through a buffer.
  ssize_t read(char* ptr, size_t size) override {
    if (start_ == end_) {
      if (!waitFor(sock_, POLLIN, deadline_)) return -1;
      ssize_t n;
      do {
        n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      start_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, end_ - start_);
    std::memcpy(ptr, buffer_.data() + start_, n);
    start_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      describe(addr, len, ip, port);
    }
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      describe(addr, len, ip, port);
    }
  }
  socket_t socket() const override { return sock_; }

 private:
  static void describe(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
    char host[NI_MAXHOST];
    char serv[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, serv,
                      sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
      ip = host;
      port = std::atoi(serv);
    }
  }

  const int sock_;
  Clock::time_point deadline_ = Clock::now();
  std::array<char, 4096> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// Runs each task on the calling thread: the server below queues connections itself, where it
// can see the socket and turn one away when the queue is full.
class InlineTasks final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

// The library's server with its connection handling replaced: a bounded pool of workers (started
// as they are needed) takes accepted connections from a bounded queue, and each request is held
// to kRequestDeadline. Slow clients then cost a worker for a few seconds at most, and never stop
// the accepting thread.
class BridgeServer final : public httplib::Server {
 public:
  BridgeServer() {
    new_task_queue = [] { return new InlineTasks; };
    set_keep_alive_timeout(kIdleTimeout.count());
    set_read_timeout(kRequestDeadline);
    set_write_timeout(kWriteTimeout);
  }

  ~BridgeServer() override {
    std::unique_lock lock(mu_);
    stopping_ = true;
    ready_.notify_all();
    lock.unlock();
    for (std::thread& t : workers_) t.join();
  }

  // Once bound: the library listens with a backlog of 5, so a burst of connections (a browser
  // opens several at once) would have the kernel drop SYNs and the clients wait a second to
  // retry. Listening again on a listening socket only changes its backlog.
  void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

 private:
  // Called on the accepting thread for each accepted connection (see InlineTasks).
  bool process_and_close_socket(socket_t sock) override {
    std::unique_lock lock(mu_);
    if (stopping_ || queue_.size() >= kMaxQueued) {
      lock.unlock();
      refuse(sock);
      return false;
    }
    queue_.push_back(sock);
    if (queue_.size() > idle_ && workers_.size() < kMaxWorkers) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        if (workers_.empty()) {
          // No thread to be had at all: serve this one on the accepting thread.
          queue_.pop_back();
          lock.unlock();
          serve(sock);
          return true;
        }
      }
    }
    ready_.notify_one();
    return true;
  }

  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      const int sock = queue_.front();
      queue_.pop_front();
      lock.unlock();
      serve(sock);
      lock.lock();
    }
  }

  // Like the library's own loop, with one buffered stream for the whole connection.
  void serve(int sock) {
    ConnectionStream strm(sock);
    for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET;
         --left) {
      if (!strm.awaitRequest()) break;
      bool closed = false;
      if (!process_request(strm, left == 1, closed, nullptr) || closed) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
  }

  static void refuse(int sock) {
    constexpr std::string_view kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(sock, kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
  }

  // Guards `queue_`, `workers_`, `idle_` and `stopping_`; `ready_` signals a queued connection
  // or stopping.
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<int> queue_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;  // workers waiting for a connection
  bool stopping_ = false;
};

void sendJson(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, kJson);
}

void sendError(httplib::Response& res, int status, std::string_view text) {
  sendJson(res, status, errorReplyJson(text));
}

std::string stringArray(const std::vector<std::string>& items) {
  std::string out;
  JsonWriter w(out);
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
  drained_.notify_all();
  idle_.wait(lock, [&] { return inFlight_ == 0; });
}

Status DevServerShell::Run(const ShellSettings& settings) {
  if (settings.bound == nullptr) return fail("no bound object to serve");
  BridgeServer server;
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
  server.widenBacklog();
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

  CallHandler& bound = *settings.bound;
  server.Post(
      R"(/bridge/([^/]*))", [this, &bound](const httplib::Request& req, httplib::Response& res) {
        if (!beginCall()) return sendError(res, 503, "the server is shutting down");
        const CallReply reply = bound.Call(req.matches[1].str(), req.body);
        endCall();
        sendJson(res, reply.outcome == CallReply::Outcome::Rejected ? 400 : 200, replyJson(reply));
      });

  // The page's news, as the desktop window gives it: one question kept open, answered with
  // {"result":["data-changed"]} once someone else changed the data file, or with no news after
  // the hold. `?wait=<ms>` holds it shorter; 0 looks once, at once.
  server.Get("/events", [this, &bound](const httplib::Request& req, httplib::Response& res) {
    std::chrono::milliseconds wait = kNewsHold;
    if (req.has_param("wait")) {
      const std::string text = req.get_param_value("wait");
      std::int64_t ms = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
      if (ec != std::errc() || end != text.data() + text.size() || ms < 0) {
        return sendError(res, 400, "/events: wait must be a count of milliseconds");
      }
      wait = std::min(wait, std::chrono::milliseconds(ms));
    }
    const auto deadline = Clock::now() + wait;
    for (bool first = true;; first = false) {
      if (wait.count() > 0 || !first) {
        std::unique_lock lock(callsMu_);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (drained_.wait_for(lock, std::clamp(left, std::chrono::milliseconds(0), kNewsInterval),
                              [&] { return draining_; })) {
          // Refused rather than answered with no news, which the page would ask again at once.
          return sendError(res, 503, "the server is shutting down");
        }
      }
      if (bound.DataChangedElsewhere()) return sendJson(res, 200, R"({"result":["data-changed"]})");
      if (Clock::now() >= deadline) break;
    }
    sendJson(res, 200, R"({"result":[]})");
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
    const PageFile* file = findPageFile(files, pagePathOf(req.path));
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
