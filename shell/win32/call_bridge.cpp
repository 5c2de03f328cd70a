// Pairing of web messages with their answers, and the tasks that compute them.
#include "shell/win32/call_bridge.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include "app/operations.hpp"

namespace orvask {

CallBridge::CallBridge(Handler handler, PostToWindow post, SendToPage send)
    : handler_(std::move(handler)),
      post_(std::move(post)),
      send_(std::move(send)),
      windowThread_(std::this_thread::get_id()) {}

CallBridge::~CallBridge() { close(std::chrono::milliseconds::max()); }

void CallBridge::receive(std::string_view text) {
  const std::optional<std::int64_t> id = bridgeCallId(text);
  if (!id) return;
  {
    std::lock_guard lock(mu_);
    if (!open_ || !inFlight_.insert(*id).second) return;
  }
  auto call = parseBridgeMessage(text);
  if (!call) {
    answer(*id, errorReplyJson(call.error().message()));
    return;
  }
  auto started = spawn([this, id = *id, call = std::move(*call)] {
    std::string reply;
    try {
      reply = handler_(call);
    } catch (const std::exception& e) {
      reply = errorReplyJson(call.op + ": " + e.what());
    } catch (...) {
      reply = errorReplyJson(call.op + ": the call failed");
    }
    const bool posted =
        post_([this, id, reply = std::move(reply)]() mutable { answer(id, std::move(reply)); });
    if (!posted) {
      std::lock_guard lock(mu_);
      inFlight_.erase(id);  // the page is gone; nobody waits for the answer
    }
  });
  if (!started) answer(*id, errorReplyJson("bridge: " + started.error().message()));
}

void CallBridge::answer(std::int64_t id, std::string reply) {
  {
    std::lock_guard lock(mu_);
    if (inFlight_.erase(id) == 0 || !open_) return;
  }
  send_(bridgeReplyWithId(id, reply));
}

Status CallBridge::spawn(std::function<void()> work) {
  std::lock_guard lock(mu_);
  if (!open_) return std::unexpected(Error("ウィンドウは閉じられています"));
  // Threads that are done are joined here, so that a long session keeps no pile of them.
  std::erase_if(tasks_, [](Task& t) {
    if (!*t.finished) return false;
    t.thread.join();
    return true;
  });
  auto finished = std::make_shared<bool>(false);
  ++running_;
  try {
    tasks_.push_back(Task{std::thread([this, work = std::move(work), finished] {
                            try {
                              work();
                            } catch (...) {
                              // A task never takes the process down.
                            }
                            {
                              std::lock_guard done(mu_);
                              --running_;
                              *finished = true;
                            }
                            cv_.notify_all();
                          }),
                          finished});
  } catch (const std::system_error& e) {
    --running_;
    return std::unexpected(Error(std::string("cannot start a task: ") + e.what()));
  }
  return {};
}

bool CallBridge::close(std::chrono::milliseconds grace) {
  std::unique_lock lock(mu_);
  open_ = false;
  cv_.notify_all();
  const bool ended = grace == std::chrono::milliseconds::max()
                         ? (cv_.wait(lock, [&] { return running_ == 0; }), true)
                         : cv_.wait_for(lock, grace, [&] { return running_ == 0; });
  if (!ended) return false;
  std::vector<Task> done = std::move(tasks_);
  tasks_.clear();
  inFlight_.clear();
  lock.unlock();
  for (Task& t : done) t.thread.join();
  return true;
}

std::size_t CallBridge::callsInFlight() const {
  std::lock_guard lock(mu_);
  return inFlight_.size();
}

}  // namespace orvask
