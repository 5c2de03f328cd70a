// orvask-devserver: the page in a normal browser, for tests and page work. Prints its URL as the
// first line of standard output; SIGINT or SIGTERM end it after the calls in progress.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <thread>

#include "app/entry.hpp"
#include "app/page_files.hpp"
#include "shell/http/dev_server.hpp"

namespace {

constexpr const char* kUsage =
    "usage: orvask-devserver [--port N]\n"
    "  Serves the page and the service at http://127.0.0.1:N/ (N = 0 or absent: a free port)\n"
    "  and prints that URL as the first line. The data file is the usual one (or the one\n"
    "  ORVASK_DATA_FILE names), so point XDG_CONFIG_HOME or ORVASK_DATA_FILE at a scratch\n"
    "  folder for tests.\n";

bool parsePort(std::string_view text, int& port) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > 65535) {
    return false;
  }
  port = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    std::string_view value;
    if (arg == "--port" && i + 1 < argc) {
      value = argv[++i];
    } else if (arg.starts_with("--port=")) {
      value = arg.substr(7);
    } else {
      std::cerr << "orvask-devserver: unknown argument " << arg << "\n" << kUsage;
      return 2;
    }
    if (!parsePort(value, port)) {
      std::cerr << "orvask-devserver: --port needs a number from 0 to 65535, not " << value << "\n";
      return 2;
    }
  }

  // A client that goes away mid-response must not end the process.
  signal(SIGPIPE, SIG_IGN);
  // SIGINT and SIGTERM are taken by one thread (blocked everywhere else, so every thread started
  // later inherits the mask), which lets the calls in progress finish before the process ends.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  orvask::DevServerShell shell(port, std::cout, std::cerr);
  std::thread([stops, &shell] {
    int sig = 0;
    sigwait(&stops, &sig);
    shell.drain();
    std::cout.flush();
    std::cerr.flush();
    // Idle keep-alive connections are not waited for; every change is already on disk.
    std::_Exit(0);
  }).detach();

  orvask::App app(orvask::AppEnvironment{.launcher = &shell});
  const int status = orvask::runApp(shell, app, orvask::embeddedPageFiles(),
                                    orvask::embeddedContentSecurityPolicy(), std::cerr);
  // Ends without unwinding main's frame, which the signal thread may still be using.
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(status);
}
