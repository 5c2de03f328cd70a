// orvask-devserver as a process, over real HTTP on the loopback address: the page, bridge calls,
// the Host and Origin refusals, the test-shell endpoints and how the process starts and ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/snippet_json.hpp"
#include "store/testing/temp_dir.hpp"

extern char** environ;

namespace {

using orvask::testing::readFile;
using orvask::testing::TempDir;
using orvask::testing::writeFile;

struct HttpReply {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
      pos += 2;
      const std::size_t end = head.find("\r\n", pos);
      std::string line = head.substr(pos, end - pos);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string key = line.substr(0, colon);
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (key == lower) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return std::nullopt;
  }
};

// Sends `request` as it stands and reads the reply until the server closes the connection.
HttpReply rawRequest(int port, const std::string& request) {
  HttpReply reply;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return reply;
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string data;
  char buf[8192];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) data.append(buf, n);
  ::close(fd);
  const std::size_t split = data.find("\r\n\r\n");
  if (split == std::string::npos || data.size() < 12) return reply;
  reply.head = data.substr(0, split);
  reply.body = data.substr(split + 4);
  reply.status = std::stoi(data.substr(9, 3));
  return reply;
}

class DevServer {
 public:
  // Starts the server with its configuration folder (and home) in `home`.
  explicit DevServer(const std::string& home, std::vector<std::string> args = {"--port", "0"}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    errPath_ = home + "/devserver.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + home, "HOME=" + home,
                                    "PATH=/usr/bin:/bin"};
    // Sanitizer builds: the server honours the same options (and suppressions) as the test.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore = {ORVASK_DEVSERVER_PATH};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    firstLine_ = readLine();
    const std::string prefix = "http://127.0.0.1:";
    if (firstLine_.starts_with(prefix) && firstLine_.ends_with("/")) {
      port_ = std::stoi(firstLine_.substr(prefix.size()));
    }
  }

  ~DevServer() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  int port() const { return port_; }
  const std::string& firstLine() const { return firstLine_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string stderrText() const { return readFile(errPath_); }

  // Waits up to ten seconds for the process to end; its exit status, or -1.
  int waitExit() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  void signal(int sig) { ::kill(pid_, sig); }

  HttpReply get(const std::string& path, const std::string& extraHeaders = "") const {
    return rawRequest(port_, "GET " + path + " HTTP/1.1\r\nHost: " + host() +
                                 "\r\nConnection: close\r\n" + extraHeaders + "\r\n");
  }
  HttpReply post(const std::string& path, const std::string& body,
                 const std::string& extraHeaders = "") const {
    return rawRequest(port_, "POST " + path + " HTTP/1.1\r\nHost: " + host() +
                                 "\r\nConnection: close\r\nContent-Type: application/json\r\n"
                                 "Content-Length: " +
                                 std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" +
                                 body);
  }
  HttpReply call(const std::string& op, const std::string& args) const {
    return post("/bridge/" + op, args);
  }

 private:
  // The first line of standard output, waiting up to fifteen seconds.
  std::string readLine() {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  bool exited_ = false;
  std::string firstLine_;
  std::string errPath_;
};

class DevServerTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(DevServerTest, ServesThePageWithItsPolicy) {
  DevServer server(dir_.path());
  ASSERT_GT(server.port(), 0) << server.firstLine();

  const HttpReply index = server.get("/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");
  const auto csp = index.header("Content-Security-Policy");
  ASSERT_TRUE(csp.has_value());
  EXPECT_NE(csp->find("default-src 'none'"), std::string::npos);
  EXPECT_NE(index.body.find("<html"), std::string::npos);

  const HttpReply script = server.get("/assets/app.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(script.header("Content-Type"), "text/javascript; charset=utf-8");

  for (const char* missing : {"/nope.html", "/assets/", "/../index.html", "/%2e%2e/csp.txt"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(server.get(missing).status, 404);
  }
}

TEST_F(DevServerTest, BridgeRoundTrip) {
  DevServer server(dir_.path());
  ASSERT_GT(server.port(), 0) << server.firstLine();

  const HttpReply list = server.call("ListSnippets", "[]");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(list.body.starts_with(R"({"result":[{"id":"sample-greeting",)")) << list.body;

  const HttpReply created =
      server.call("CreateSnippet", R"([{"title":"<件名>","body":"本文","favorite":true}])");
  EXPECT_EQ(created.status, 200);
  EXPECT_NE(created.body.find(R"("title":"\u003c件名\u003e","body":"本文","favorite":true)"),
            std::string::npos)
      << created.body;
  EXPECT_NE(readFile(dir_.path() + "/orvask/snippets.json").find("本文"), std::string::npos);

  const HttpReply path = server.call("GetDataFilePath", "[]");
  EXPECT_EQ(path.body, R"({"result":")" + dir_.path() + R"(/orvask/snippets.json"})");

  // A failed operation is an answer too: 200 with its error.
  const HttpReply failed = server.call("CopySnippet", R"(["no-such-id"])");
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body, R"({"error":"対象の定型文が見つかりません"})");
}

// Two servers on one config folder, as two windows: each page is told of the other's changes
// only, until it lists again.
TEST_F(DevServerTest, TellsThePageOfChangesMadeByAnotherProcess) {
  DevServer a(dir_.path());
  DevServer b(dir_.path());
  ASSERT_GT(a.port(), 0) << a.firstLine();
  ASSERT_GT(b.port(), 0) << b.firstLine();
  const std::string no = R"({"result":[]})", yes = R"({"result":["data-changed"]})";
  ASSERT_EQ(a.call("ListSnippets", "[]").status, 200);
  ASSERT_EQ(b.call("ListSnippets", "[]").status, 200);
  EXPECT_EQ(a.get("/events?wait=0").body, no);

  ASSERT_EQ(a.call("CreateSnippet", R"([{"title":"A","body":"a","favorite":false}])").status, 200);
  EXPECT_EQ(a.get("/events?wait=0").body, no) << "its own change";
  EXPECT_EQ(b.get("/events?wait=0").body, yes);
  EXPECT_EQ(b.get("/events?wait=0").body, yes) << "asking is not listing";
  EXPECT_NE(b.call("ListSnippets", "[]").body.find(R"("title":"A")"), std::string::npos);
  EXPECT_EQ(b.get("/events?wait=0").body, no);

  // A question held open is answered when the change lands.
  auto held = std::async(std::launch::async, [&] { return b.get("/events?wait=60000").body; });
  ASSERT_EQ(a.call("DeleteSnippet", R"(["sample-ack"])").status, 200);
  EXPECT_EQ(held.get(), yes);
  EXPECT_EQ(a.get("/events?wait=1").body, no) << "held to its wait, then no news";
  EXPECT_EQ(a.get("/events?wait=x").status, 400);
}

TEST_F(DevServerTest, RejectedCallsAre400AndDoNotRun) {
  DevServer server(dir_.path());
  ASSERT_GT(server.port(), 0) << server.firstLine();
  ASSERT_EQ(server.call("ListSnippets", "[]").status, 200);  // the store is open and seeded
  const std::string before = readFile(dir_.path() + "/orvask/snippets.json");

  const struct {
    const char* op;
    const char* args;
    const char* body;
  } cases[] = {
      {"NoSuchOp", "[]", R"({"error":"unknown operation: NoSuchOp"})"},
      {"DeleteSnippet", "[]", R"({"error":"DeleteSnippet: expected 1 argument, got 0"})"},
      {"DeleteSnippet", R"(["sample-ack"] junk)", nullptr},
      {"DeleteSnippet", "", R"({"error":"DeleteSnippet: the arguments must be a JSON array"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.args);
    const HttpReply reply = server.call(c.op, c.args);
    EXPECT_EQ(reply.status, 400);
    if (c.body != nullptr) {
      EXPECT_EQ(reply.body, c.body);
    } else {
      EXPECT_TRUE(reply.body.starts_with(R"({"error":")")) << reply.body;
    }
  }
  EXPECT_EQ(readFile(dir_.path() + "/orvask/snippets.json"), before);
}

TEST_F(DevServerTest, RefusesForeignHostsAndOrigins) {
  DevServer server(dir_.path());
  ASSERT_GT(server.port(), 0) << server.firstLine();
  const std::string dataPath = dir_.path() + "/orvask/snippets.json";
  ASSERT_EQ(server.call("ListSnippets", "[]").status, 200);  // the store is open and seeded
  const std::string before = readFile(dataPath);
  const std::string port = std::to_string(server.port());
  const std::string del = R"(["sample-ack"])";
  auto deleteWithHost = [&](const std::string& hostLines) {
    return rawRequest(server.port(), "POST /bridge/DeleteSnippet HTTP/1.1\r\n" + hostLines +
                                         "Connection: close\r\nContent-Length: " +
                                         std::to_string(del.size()) + "\r\n\r\n" + del);
  };

  const std::vector<std::string> foreignHosts = {
      "Host: evil.example:" + port + "\r\n",
      "Host: localhost:" + port + "\r\n",
      "Host: 127.0.0.1\r\n",
      "Host: 127.0.0.1:1\r\n",
      "",
      "Host: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n"};
  for (const std::string& hostLines : foreignHosts) {
    SCOPED_TRACE(hostLines);
    const HttpReply reply = deleteWithHost(hostLines);
    EXPECT_EQ(reply.status, 403);
    EXPECT_TRUE(reply.body.starts_with(R"({"error":"refused: )")) << reply.body;
  }
  EXPECT_EQ(server.get("/", "").status, 200);
  EXPECT_EQ(rawRequest(server.port(), "GET / HTTP/1.1\r\nHost: evil.example:" + port +
                                          "\r\nConnection: close\r\n\r\n")
                .status,
            403);

  const std::vector<std::string> foreignOrigins = {
      "http://evil.example", "null", "http://localhost:" + port, "https://127.0.0.1:" + port};
  for (const std::string& foreign : foreignOrigins) {
    SCOPED_TRACE(foreign);
    EXPECT_EQ(server.post("/bridge/DeleteSnippet", del, "Origin: " + foreign + "\r\n").status, 403);
    EXPECT_EQ(server.post("/test/fail-clipboard", "", "Origin: " + foreign + "\r\n").status, 403);
  }
  EXPECT_EQ(readFile(dataPath), before);

  // The page's own origin, and a POST without an Origin, are served.
  EXPECT_EQ(
      server.post("/bridge/DeleteSnippet", del, "Origin: http://" + server.host() + "\r\n").body,
      R"({"result":null})");
  EXPECT_EQ(server.call("DeleteSnippet", R"(["sample-away"])").body, R"({"result":null})");
}

TEST_F(DevServerTest, TestShellEndpoints) {
  DevServer server(dir_.path());
  ASSERT_GT(server.port(), 0) << server.firstLine();

  EXPECT_EQ(server.get("/test/clipboard").body, R"({"text":""})");
  EXPECT_EQ(server.call("CopySnippet", R"(["sample-ack"])").status, 200);
  EXPECT_EQ(server.get("/test/clipboard").body,
            R"({"text":"承知いたしました。こちらで確認のうえ、追ってご連絡いたします。"})");

  EXPECT_EQ(server.post("/test/fail-clipboard", "").status, 200);
  const HttpReply failedCopy = server.call("CopySnippet", R"(["sample-thanks"])");
  EXPECT_EQ(
      failedCopy.body,
      R"({"error":"クリップボードへのコピーに失敗しました: クリップボードを開けませんでした"})");
  EXPECT_EQ(server.call("CopySnippet", R"(["sample-thanks"])").status, 200);  // only the next one

  // Dialog answers are taken in order; with none queued the dialog is cancelled.
  const std::string target = dir_.file("export.json");
  EXPECT_EQ(server.post("/test/dialog", R"({"path":")" + target + R"("})").status, 200);
  EXPECT_EQ(server.post("/test/dialog", R"({"path":""})").status, 200);
  EXPECT_EQ(server.post("/test/dialog", R"({"error":"no display"})").status, 200);
  EXPECT_EQ(server.call("ExportJSON", "[]").body,
            R"({"result":{"cancelled":false,"path":")" + target + R"(","count":5}})");
  EXPECT_EQ(server.call("ExportJSON", "[]").body, R"({"result":{"cancelled":true,"count":0}})");
  EXPECT_EQ(server.call("ImportJSON", R"(["merge"])").body,
            R"({"error":"ファイル選択ダイアログを開けませんでした: no display"})");
  EXPECT_EQ(server.call("ImportJSON", R"(["merge"])").body,
            R"({"result":{"cancelled":true,"added":0,"updated":0,"skipped":0,"total":0,)"
            R"("snippets":null}})");
  for (const char* bad : {"", "[]", R"({"path":1})", R"({"other":"x"})",
                          R"({"path":"a","error":"b"})", R"({"path":"a"} x)"}) {
    SCOPED_TRACE(bad);
    const HttpReply reply = server.post("/test/dialog", bad);
    EXPECT_EQ(reply.status, 400);
    EXPECT_TRUE(reply.body.starts_with(R"({"error":"/test/dialog: )")) << reply.body;
  }

  EXPECT_EQ(server.get("/test/opened").body, "[]");
  EXPECT_EQ(server.call("OpenDataFolder", "[]").body, R"({"result":null})");
  EXPECT_EQ(server.get("/test/opened").body, R"([")" + dir_.path() + R"(/orvask"])");
  EXPECT_EQ(server.get("/test/log").body, "[]");
}

TEST_F(DevServerTest, FailedStartupIsLoggedAndEveryCallRejected) {
  std::filesystem::create_directories(dir_.path() + "/orvask");
  writeFile(dir_.path() + "/orvask/snippets.json", "{broken");
  DevServer server(dir_.path());
  ASSERT_GT(server.port(), 0) << server.firstLine();

  // startup runs beside the first requests; wait for its line.
  std::string log = "[]";
  for (int i = 0; i < 500 && log == "[]"; ++i) {
    log = server.get("/test/log").body;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(log.starts_with(R"(["failed to initialize store: JSONの解析に失敗しました: )"))
      << log;
  const HttpReply list = server.call("ListSnippets", "[]");
  EXPECT_EQ(list.status, 200);
  EXPECT_TRUE(list.body.starts_with(R"({"error":"JSONの解析に失敗しました: )")) << list.body;
  EXPECT_EQ(readFile(dir_.path() + "/orvask/snippets.json"), "{broken");
  EXPECT_NE(server.stderrText().find("ERR | failed to initialize store: "), std::string::npos);
}

// A FIFO where the data file belongs would hold an open until some writer came: every call is
// answered at once with the read error, and the server still ends on SIGTERM.
TEST_F(DevServerTest, AFifoAsTheDataFileFailsEveryCallWithoutHanging) {
  std::filesystem::create_directories(dir_.path() + "/orvask");
  const std::string fifo = dir_.path() + "/orvask/snippets.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  DevServer server(dir_.path());
  ASSERT_GT(server.port(), 0) << server.firstLine();
  const std::string error =
      "データファイルの読み込みに失敗しました: read " + fifo + ": not a regular file (FIFO)";
  for (const char* op : {"ListSnippets", "GetDataFilePath", "ExportJSON"}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(server.call(op, "[]").body, R"({"error":")" + error + R"("})");
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  server.signal(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0);
}

// An export to a FIFO that no one reads is refused at once, and never holds up the store.
TEST_F(DevServerTest, AnExportToAFifoIsRefusedAndTheStoreStaysFree) {
  DevServer server(dir_.path());
  ASSERT_GT(server.port(), 0) << server.firstLine();
  const std::string fifo = dir_.file("pipe.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(server.post("/test/dialog", R"({"path":")" + fifo + R"("})").status, 200);
  const HttpReply exported = server.call("ExportJSON", "[]");
  EXPECT_EQ(exported.body,
            R"({"error":"エクスポート先が通常のファイルではありません: )" + fifo + R"("})")
      << "status " << exported.status;
  const HttpReply listed = server.call("ListSnippets", "[]");
  EXPECT_EQ(listed.status, 200) << listed.body;
  const HttpReply copied = server.call("CopySnippet", R"(["sample-ack"])");
  EXPECT_EQ(copied.status, 200) << copied.body;
}

TEST_F(DevServerTest, ConcurrentClientsAreServedAtOnce) {
  DevServer server(dir_.path());
  ASSERT_GT(server.port(), 0) << server.firstLine();
  constexpr int kClients = 8;
  constexpr int kCallsEach = 5;
  std::vector<std::thread> clients;
  std::vector<int> ok(kClients, 0);
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kCallsEach; ++i) {
        const std::string title = "t" + std::to_string(c) + "-" + std::to_string(i);
        if (server.call("CreateSnippet", R"([{"title":")" + title + R"(","body":"b"}])").status ==
            200) {
          ++ok[c];
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok, std::vector<int>(kClients, kCallsEach));
  const std::string list = server.call("ListSnippets", "[]").body;
  std::size_t records = 0;
  for (std::size_t pos = 0; (pos = list.find("\"id\":", pos)) != std::string::npos; ++pos)
    ++records;
  EXPECT_EQ(records, 5u + kClients * kCallsEach);
}

// Many clients at once, each sending a bounded run of mixed calls that overlap and contend for the
// same records: every call is answered, nothing deadlocks, and afterwards the data file holds
// exactly what ListSnippets gives.
TEST_F(DevServerTest, ConcurrentMixedCallsUnderLoad) {
  DevServer server(dir_.path());
  ASSERT_GT(server.port(), 0) << server.firstLine();
  constexpr int kClients = 12;
  constexpr int kCallsEach = 40;
  const std::vector<std::string> ids = {"sample-greeting", "sample-ack", "sample-thanks",
                                        "sample-away", "sample-review"};
  std::vector<std::thread> clients;
  std::vector<int> answered(kClients, 0);
  std::vector<std::string> unexpected(kClients);
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kCallsEach; ++i) {
        const std::string id = ids[(c + i) % ids.size()];
        const std::string n = std::to_string(c) + "-" + std::to_string(i);
        HttpReply r;
        switch ((c * 7 + i) % 8) {
          case 0:
            r = server.call("CreateSnippet", R"([{"title":"t)" + n + R"(","body":"b"}])");
            break;
          case 1:
            r = server.call("CopySnippet", R"([")" + id + R"("])");
            break;
          case 2:
            r = server.call("ToggleFavorite", R"([")" + id + R"("])");
            break;
          case 3:
            r = server.call("UpdateSnippet",
                            R"([")" + id + R"(",{"title":"u)" + n + R"(","body":"v"}])");
            break;
          case 4:
            r = server.call("ReorderSnippets",
                            R"([[")" + ids[(i + 2) % ids.size()] + R"(",")" + id + R"("]])");
            break;
          case 5:
            r = server.call("ListSnippets", "[]");
            break;
          case 6:
            r = server.call("GetDataFilePath", "[]");
            break;
          default:
            r = server.call(i % 16 == 7 ? "DeleteSnippet" : "ListSnippets",
                            i % 16 == 7 ? R"([")" + id + R"("])" : "[]");
        }
        // A delete may have removed the record first: "not found" is a fine answer then.
        if (r.status == 200 && (r.body.starts_with(R"({"result":)") ||
                                r.body == R"({"error":"対象の定型文が見つかりません"})")) {
          ++answered[c];
        } else {
          unexpected[c] = std::to_string(r.status) + " " + r.body;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  for (int c = 0; c < kClients; ++c) {
    EXPECT_EQ(answered[c], kCallsEach) << "client " << c << ": " << unexpected[c];
  }
  const HttpReply list = server.call("ListSnippets", "[]");
  ASSERT_EQ(list.status, 200);
  const std::string prefix = R"({"result":)";
  ASSERT_TRUE(list.body.starts_with(prefix) && list.body.ends_with("}")) << list.body;
  const auto listed = orvask::parseSnippetsJSON(
      list.body.substr(prefix.size(), list.body.size() - prefix.size() - 1));
  const auto onDisk = orvask::parseSnippetsJSON(readFile(dir_.path() + "/orvask/snippets.json"));
  ASSERT_TRUE(listed.has_value() && onDisk.has_value());
  EXPECT_EQ(*listed, *onDisk);
  for (std::size_t i = 0; i < listed->size(); ++i)
    EXPECT_EQ((*listed)[i].Order, static_cast<int64_t>(i));
  // In a sanitizer build the server reports races and memory errors on its standard error.
  EXPECT_EQ(server.stderrText().find("Sanitizer"), std::string::npos) << server.stderrText();
}

// A client that connects, sends the start of a request and then only a byte now and then.
class SlowClient {
 public:
  SlowClient(int port, std::string start, std::string trickle) : trickle_(std::move(trickle)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::send(fd_, start.data(), start.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(start.size())) {
      dropped_ = true;
    }
  }
  SlowClient(SlowClient&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        trickle_(std::move(other.trickle_)),
        sent_(other.sent_),
        dropped_(other.dropped_) {}
  ~SlowClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Sends the next byte, if this client trickles at all.
  void trickle() {
    if (dropped_ || trickle_.empty()) return;
    ::send(fd_, &trickle_[sent_++ % trickle_.size()], 1, MSG_NOSIGNAL);
  }

  // Whether the server has closed the connection (after an error reply or not), without waiting.
  bool dropped() {
    char buf[512];
    while (!dropped_) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      dropped_ = true;
    }
    return dropped_;
  }

 private:
  int fd_ = -1;
  std::string trickle_;
  std::size_t sent_ = 0;
  bool dropped_ = false;
};

// More slow clients than the server once had threads: silent ones, ones that trickle their
// headers and ones that trickle their body, each one byte at a time, often enough that no single
// read ever waits long. A normal call is still answered while they are all connected, and each of
// them is dropped after a few seconds even though it keeps sending.
TEST_F(DevServerTest, SlowClientsNeitherStarveCallsNorStay) {
  DevServer server(dir_.path());
  ASSERT_GT(server.port(), 0) << server.firstLine();
  const std::string host = "Host: " + server.host() + "\r\n";
  const struct {
    std::string start;
    std::string trickle;
  } kinds[] = {
      {"", ""},
      {"GET / HTTP/1.1\r\n" + host, "X-Slow: 1\r\n"},
      {"POST /bridge/ListSnippets HTTP/1.1\r\n" + host + "Content-Length: 1000\r\n\r\n", " "},
  };
  constexpr int kSlow = 75;
  std::vector<SlowClient> slow;
  for (int i = 0; i < kSlow; ++i) {
    const auto& kind = kinds[i % std::size(kinds)];
    slow.emplace_back(server.port(), kind.start, kind.trickle);
  }
  auto trickleRound = [&] {
    for (SlowClient& c : slow) c.trickle();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  auto countDropped = [&] {
    int n = 0;
    for (SlowClient& c : slow) n += c.dropped() ? 1 : 0;
    return n;
  };
  ASSERT_EQ(countDropped(), 0);

  // The call runs beside the trickling; the clients keep sending until it has its answer.
  std::atomic<bool> answered = false;
  HttpReply list;
  std::thread call([&] {
    list = server.call("ListSnippets", "[]");
    answered = true;
  });
  for (int i = 0; i < 150 && !answered; ++i) trickleRound();
  call.join();
  EXPECT_EQ(list.status, 200);
  EXPECT_TRUE(list.body.starts_with(R"({"result":[)")) << list.body;
  EXPECT_EQ(countDropped(), 0) << "the call was answered only once slow clients were dropped";

  int dropped = 0;
  for (int i = 0; i < 200 && (dropped = countDropped()) < kSlow; ++i) trickleRound();
  EXPECT_EQ(dropped, kSlow);
  EXPECT_EQ(server.call("ListSnippets", "[]").status, 200);
}

TEST_F(DevServerTest, EndsCleanlyOnSigtermWhileAPageHoldsItsQuestionForNews) {
  DevServer server(dir_.path());
  ASSERT_GT(server.port(), 0) << server.firstLine();
  ASSERT_EQ(server.call("ListSnippets", "[]").status, 200);
  // A question held for a minute is not waited for: the server ends when its calls have.
  auto held = std::async(std::launch::async, [&] { return server.get("/events?wait=60000"); });
  server.signal(SIGTERM);
  EXPECT_EQ(server.waitExit(), 0);
  EXPECT_NE(held.get().body, R"({"result":["data-changed"]})");
}

TEST_F(DevServerTest, BusyPortFailsWithExitStatusOne) {
  DevServer first(dir_.path());
  ASSERT_GT(first.port(), 0) << first.firstLine();
  TempDir other;
  DevServer second(other.path(), {"--port", std::to_string(first.port())});
  EXPECT_EQ(second.firstLine(), "");
  EXPECT_EQ(second.waitExit(), 1);
  EXPECT_EQ(second.stderrText(),
            "Error: cannot listen on 127.0.0.1:" + std::to_string(first.port()) + "\n");
}

TEST_F(DevServerTest, BadArgumentsAreRefused) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--port", "http"}, {"--port", "70000"}, {"--port=-1"}, {"--verbose"}, {"--port"}}) {
    SCOPED_TRACE(args.front());
    DevServer server(dir_.path(), args);
    EXPECT_EQ(server.firstLine(), "");
    EXPECT_EQ(server.waitExit(), 2);
  }
}

}  // namespace
