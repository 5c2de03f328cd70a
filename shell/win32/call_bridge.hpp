// The page's calls as a web-message transport carries them: each message {id, op, args} runs on a
// task of its own, and its one answer, {"id", "result" | "error"}, is handed back on the window's
// thread. Also the shell's other tasks (startup) and the end of the run, which waits for them.
// Plain C++: the window gives it a way to post work to its thread and a way to send a text.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/common/bridge_message.hpp"
#include "store/error.hpp"

namespace orvask {

class CallBridge {
 public:
  // Runs one parsed call and gives its reply object ({"result": ...} or {"error": ...}); on a
  // task, possibly many at once.
  using Handler = std::function<std::string(const BridgeMessage& call)>;
  // Queues `work` to run later on the window's thread; false (and `work` dropped) when the
  // window is gone.
  using PostToWindow = std::function<bool(std::function<void()> work)>;
  // Sends one reply text to the page; called on the window's thread only.
  using SendToPage = std::function<void(const std::string& json)>;

  CallBridge(Handler handler, PostToWindow post, SendToPage send);
  // Closes with no grace when close was not called; every task has ended when it returns.
  ~CallBridge();
  CallBridge(const CallBridge&) = delete;
  CallBridge& operator=(const CallBridge&) = delete;

  // Window thread: one message as the page posted it. A message with a usable id is answered
  // exactly once: at once when it is not a call (bad JSON, no op, args not an array), else when
  // its task ends. Without an id nothing could be paired with an answer, and a second message
  // with the id of a call still running would get the first one's answer: both are dropped.
  void receive(std::string_view text);

  // Starts `work` on a task of its own, counted so that close waits for it.
  [[nodiscard]] Status spawn(std::function<void()> work);

  // From a task: runs `work` on the window's thread and waits for its value; empty when the
  // window closed first. On the window's thread itself `work` runs at once.
  template <class T>
  std::optional<T> onWindow(std::function<T()> work);

  // Window thread, once the window is gone: takes no more calls, releases every task waiting in
  // onWindow, and waits up to `grace` for the tasks to end. True when all ended (and were
  // joined); false leaves the stragglers running, for the caller to end the process under them.
  bool close(std::chrono::milliseconds grace);

  // Calls taken and not yet answered.
  std::size_t callsInFlight() const;

 private:
  void answer(std::int64_t id, std::string reply);  // window thread

  Handler handler_;
  PostToWindow post_;
  SendToPage send_;
  std::thread::id windowThread_;

  mutable std::mutex mu_;       // guards everything below
  std::condition_variable cv_;  // a task ended, a window result landed, or the bridge closed
  bool open_ = true;
  std::set<std::int64_t> inFlight_;
  std::size_t running_ = 0;
  struct Task {
    std::thread thread;
    std::shared_ptr<bool> finished;  // set under mu_
  };
  std::vector<Task> tasks_;
};

template <class T>
std::optional<T> CallBridge::onWindow(std::function<T()> work) {
  if (std::this_thread::get_id() == windowThread_) return work();
  struct Box {
    std::optional<T> value;
    bool abandoned = false;
  };
  auto box = std::make_shared<Box>();
  {
    std::lock_guard lock(mu_);
    if (!open_) return std::nullopt;
  }
  const bool posted = post_([this, box, work = std::move(work)] {
    {
      std::lock_guard lock(mu_);
      if (box->abandoned) return;
    }
    T v = work();
    {
      std::lock_guard lock(mu_);
      box->value = std::move(v);
    }
    cv_.notify_all();
  });
  if (!posted) return std::nullopt;
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return box->value.has_value() || !open_; });
  if (!box->value) box->abandoned = true;
  return std::move(box->value);
}

}  // namespace orvask
