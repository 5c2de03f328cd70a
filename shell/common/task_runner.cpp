// The shell's tasks: started counted, joined once done, waited for at the end.
#include "shell/common/task_runner.hpp"

#include <system_error>

namespace orvask {

TaskRunner::TaskRunner(PostToWindow post)
    : post_(std::move(post)), windowThread_(std::this_thread::get_id()) {}

TaskRunner::~TaskRunner() { close(std::chrono::milliseconds::max()); }

bool TaskRunner::open() const {
  std::lock_guard lock(mu_);
  return open_;
}

Status TaskRunner::spawn(std::function<void()> work) {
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

bool TaskRunner::post(std::function<void()> work) {
  {
    std::lock_guard lock(mu_);
    if (!open_) return false;
  }
  // Work that arrives after the close is dropped on the window's thread.
  return post_([this, work = std::move(work)] {
    if (open()) work();
  });
}

void TaskRunner::stop() {
  {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  cv_.notify_all();
}

bool TaskRunner::close(std::chrono::milliseconds grace) {
  std::unique_lock lock(mu_);
  open_ = false;
  cv_.notify_all();
  const bool ended = grace == std::chrono::milliseconds::max()
                         ? (cv_.wait(lock, [&] { return running_ == 0; }), true)
                         : cv_.wait_for(lock, grace, [&] { return running_ == 0; });
  if (!ended) return false;
  std::vector<Task> done = std::move(tasks_);
  tasks_.clear();
  lock.unlock();
  for (Task& t : done) t.thread.join();
  return true;
}

}  // namespace orvask
