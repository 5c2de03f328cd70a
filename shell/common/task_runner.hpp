// The tasks of a desktop shell: startup, the bound calls and the tray's work each run on a thread
// of their own, and what they need of the window they hand to the window's thread and wait for.
// Plain C++: the toolkit gives it one primitive, a way to post work to its window's thread.
//
// Closing (on the window's thread, once the window is gone) takes no more work, releases every
// task that waits for the window, and waits for the tasks to end, so that none outlives the
// objects it uses.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace orvask {

class TaskRunner {
 public:
  // Queues `work` to run later on the window's thread; false (and `work` dropped) when the
  // window is gone. Called from any thread.
  using PostToWindow = std::function<bool(std::function<void()> work)>;

  // Made on the window's thread, which is the one `onWindowThread` names from then on.
  explicit TaskRunner(PostToWindow post);
  // Closes with no grace when close was not called; every task has ended when it returns.
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Starts `work` on a thread of its own, counted so that close waits for it. A task never takes
  // the process down: what it throws is dropped. Fails once closed, or when no thread starts.
  [[nodiscard]] Status spawn(std::function<void()> work);

  // Runs `work` on the window's thread later, unless the runner closed first. False when it
  // could not be posted.
  bool post(std::function<void()> work);

  // From a task: runs `start` on the window's thread and waits until it calls its completion.
  // Empty when the runner closed first, or when `timeout` passed (the completion then does
  // nothing, and `start` is skipped if it had not begun).
  template <class T>
  std::optional<T> await(std::function<void(std::function<void(T)> done)> start,
                         std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // From a task: runs `work` on the window's thread and waits for its value; empty when the
  // runner closed first. On the window's thread itself `work` runs at once.
  template <class T>
  std::optional<T> onWindow(std::function<T()> work);

  bool onWindowThread() const { return std::this_thread::get_id() == windowThread_; }
  // Whether work is still taken.
  bool open() const;

  // Takes no more work and releases every task waiting for the window, at once; work already
  // posted is dropped when the window's thread gets to it.
  void stop();
  // Window thread, once the window is gone: stops, and waits up to `grace` for the tasks to end. True when all ended (and were
  // joined); false leaves the stragglers running, for the caller to end the process under them.
  bool close(std::chrono::milliseconds grace);

 private:
  PostToWindow post_;
  std::thread::id windowThread_;

  mutable std::mutex mu_;       // guards everything below, and the boxes of waiting tasks
  std::condition_variable cv_;  // a task ended, a window result landed, or the runner closed
  bool open_ = true;
  std::size_t running_ = 0;
  struct Task {
    std::thread thread;
    std::shared_ptr<bool> finished;  // set under mu_
  };
  std::vector<Task> tasks_;
};

template <class T>
std::optional<T> TaskRunner::await(std::function<void(std::function<void(T)> done)> start,
                                   std::optional<std::chrono::milliseconds> timeout) {
  struct Box {
    std::optional<T> value;
    bool abandoned = false;
  };
  auto box = std::make_shared<Box>();
  const bool posted = post([this, box, start = std::move(start)] {
    {
      std::lock_guard lock(mu_);
      if (box->abandoned) return;
    }
    start([this, box](T v) {
      {
        std::lock_guard lock(mu_);
        if (box->abandoned || box->value) return;
        box->value = std::move(v);
      }
      cv_.notify_all();
    });
  });
  if (!posted) return std::nullopt;
  std::unique_lock lock(mu_);
  auto ready = [&] { return box->value.has_value() || !open_; };
  if (timeout) {
    cv_.wait_for(lock, *timeout, ready);
  } else {
    cv_.wait(lock, ready);
  }
  if (!box->value) {
    box->abandoned = true;
    return std::nullopt;
  }
  return std::move(box->value);
}

template <class T>
std::optional<T> TaskRunner::onWindow(std::function<T()> work) {
  if (onWindowThread()) return work();
  return await<T>([work = std::move(work)](std::function<void(T)> done) { done(work()); });
}

}  // namespace orvask
