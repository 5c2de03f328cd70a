// Pairing of web messages with their answers.
#include "shell/win32/call_bridge.hpp"

#include <exception>
#include <utility>

#include "app/operations.hpp"

namespace orvask {

// The handler and the sender are owned here; the runner is only referred to.
CallBridge::CallBridge(Handler handler, TaskRunner& tasks, SendToPage send)
    : handler_(std::move(handler)), tasks_(tasks), send_(std::move(send)) {}

void CallBridge::receive(std::string_view text) {
  const std::optional<std::int64_t> id = bridgeCallId(text);
  if (!id || !tasks_.open()) return;
  {
    // The id goes in before the text is parsed, so answer() finds it even for a malformed message.
    std::lock_guard lock(mu_);
    if (!inFlight_.insert(*id).second) return;
  }
  auto call = parseBridgeMessage(text);
  if (!call) {
    answer(*id, errorReplyJson(call.error().message()));
    return;
  }
  // The task takes its own copy of the id and the parsed call, because receive() returns while it
  // runs.
  auto started = tasks_.spawn([this, id = *id, call = std::move(*call)] {
    Answered answered;
    try {
      answered = handler_(call);
    } catch (const std::exception& e) {
      answered = Answered(errorReplyJson(call.op + ": " + e.what()));
    } catch (...) {
      answered = Answered(errorReplyJson(call.op + ": the call failed"));
    }
    // The handler ended on a task, but send_ belongs to the window's thread, so the reply is
    // posted there.
    const bool posted = tasks_.post(
        [this, id, reply = std::move(answered.reply)]() mutable { answer(id, std::move(reply)); });
    if (!posted) {
      std::lock_guard lock(mu_);
      inFlight_.erase(id);  // the page is gone; nobody waits for the answer
    }
    // Runs after the post, so slow follow-up work does not hold back the reply.
    if (answered.then) answered.then();
  });
  // No task took the call, so its id is still recorded and is answered here.
  if (!started) answer(*id, errorReplyJson("bridge: " + started.error().message()));
}

void CallBridge::answer(std::int64_t id, std::string reply) {
  {
    std::lock_guard lock(mu_);
    // Whoever erases the id sends the reply, which keeps it to one per call.
    if (inFlight_.erase(id) == 0) return;
  }
  if (!tasks_.open()) return;
  // Sent with mu_ released, so a sender may call callsInFlight() without deadlock.
  send_(bridgeReplyWithId(id, reply));
}

std::size_t CallBridge::callsInFlight() const {
  std::lock_guard lock(mu_);
  return inFlight_.size();
}

}  // namespace orvask
