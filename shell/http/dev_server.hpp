// orvask-devserver's shell: the page and the bound App over HTTP on the loopback address, with the
// in-memory test shell behind the clipboard, the dialogs, the error log and the file manager.
#pragma once

#include <condition_variable>
#include <mutex>
#include <ostream>

#include "app/testing/test_shell.hpp"

namespace orvask {

class DevServerShell final : public testing::TestShell {
 public:
  // `port` 0 picks a free one. Once listening, the URL goes to `out` as one line; error-log lines
  // go to `log`.
  DevServerShell(int port, std::ostream& out, std::ostream& log)
      : TestShell(&log), port_(port), out_(out) {}

  // Serves http://127.0.0.1:PORT/ until the process ends: GET of the page files, POST
  // /bridge/<Operation> with the JSON array of arguments, the long-poll GET /events of the
  // desktop window, and the /test/ endpoints. Runs
  // `startup` on a thread of its own once listening. Fails when the port cannot be bound.
  [[nodiscard]] Status Run(const ShellSettings& settings) override;

  // Refuses bridge calls from now on and waits for those in progress, so that the process can end
  // without cutting an operation short.
  void drain();

 private:
  // Marks a bridge call as running; false once draining.
  bool beginCall();
  void endCall();

  const int port_;
  std::ostream& out_;
  // Guards `draining_` and `inFlight_`; `idle_` signals `inFlight_` reaching 0, `drained_` the
  // start of draining (to the questions for news held open).
  std::mutex callsMu_;
  std::condition_variable idle_;
  std::condition_variable drained_;
  bool draining_ = false;
  int inFlight_ = 0;
};

}  // namespace orvask
