// The page's calls as a web-message transport carries them: each message {id, op, args} runs on a
// task of the shell's task runner, and its one answer, {"id", "result" | "error"} with the
// reply's notices, is handed back on the window's thread. Plain C++: the window gives it the
// runner and a way to send a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "shell/common/bridge_message.hpp"
#include "shell/common/desktop_core.hpp"
#include "shell/common/task_runner.hpp"

namespace orvask {

class CallBridge {
 public:
  // Runs one parsed call and gives its reply object ({"result": ...} or {"error": ...}) and what
  // is to follow once the page has it; on a task, possibly many at once.
  using Handler = std::function<Answered(const BridgeMessage& call)>;
  // Sends one reply text to the page; called on the window's thread only.
  using SendToPage = std::function<void(const std::string& json)>;

  // `tasks` outlives the bridge; the calls end with it (TaskRunner::close waits for them).
  CallBridge(Handler handler, TaskRunner& tasks, SendToPage send);
  CallBridge(const CallBridge&) = delete;
  CallBridge& operator=(const CallBridge&) = delete;

  // Window thread: one message as the page posted it. A message with a usable id is answered
  // exactly once: at once when it is not a call (bad JSON, no op, args not an array), else when
  // its task ends. Without an id nothing could be paired with an answer, and a second message
  // with the id of a call still running would get the first one's answer: both are dropped. Once
  // the runner stopped, nothing is taken and nothing answered.
  void receive(std::string_view text);

  // Calls taken and not yet answered.
  std::size_t callsInFlight() const;

 private:
  void answer(std::int64_t id, std::string reply);  // window thread

  Handler handler_;
  TaskRunner& tasks_;
  SendToPage send_;

  mutable std::mutex mu_;  // guards inFlight_
  std::set<std::int64_t> inFlight_;
};

}  // namespace orvask
