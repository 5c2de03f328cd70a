// The window's thread as a test's own thread: posted work waits in a queue until the test pumps
// it, so a test decides when the window gets to it and can close the window under waiting work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace orvask::testing {

class FakeWindowThread {
 public:
  bool post(std::function<void()> work) {
    std::lock_guard lock(mu_);
    if (gone_) return false;
    queue_.push_back(std::move(work));
    cv_.notify_all();
    return true;
  }
  // Runs posted work until `done` holds or a few seconds passed; false when they passed.
  bool pumpUntil(const std::function<bool()>& done) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::function<void()> work;
      {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, 10ms, [&] { return !queue_.empty(); })) continue;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
    return true;
  }
  // Runs what is queued now, and what that queues, until the queue is empty.
  void pumpAll() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }
  void close() {
    std::lock_guard lock(mu_);
    gone_ = true;
    queue_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool gone_ = false;
};

}  // namespace orvask::testing
