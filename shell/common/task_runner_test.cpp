// The shell's tasks: work handed to the window's thread and waited for, a close that releases
// every waiting task and waits for the rest, and the grace it gives them.
#include "shell/common/task_runner.hpp"

#include <gtest/gtest.h>

#include <future>

#include "shell/common/testing/fake_window_thread.hpp"

namespace orvask {
namespace {

using namespace std::chrono_literals;
using orvask::testing::FakeWindowThread;

struct Rig {
  FakeWindowThread window;
  TaskRunner tasks{[this](std::function<void()> w) { return window.post(std::move(w)); }};
};

struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

TEST(TaskRunner, OnWindowRunsTheWorkOnTheWindowsThreadAndAtOnceThere) {
  Rig rig;
  std::promise<std::optional<std::thread::id>> got;
  ASSERT_TRUE(rig.tasks.spawn([&] {
    got.set_value(rig.tasks.onWindow<std::thread::id>([] { return std::this_thread::get_id(); }));
  }));
  auto result = got.get_future();
  ASSERT_TRUE(
      rig.window.pumpUntil([&] { return result.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(result.get(), std::this_thread::get_id());
  EXPECT_EQ(rig.tasks.onWindow<int>([] { return 7; }), 7);  // on the window's thread: no wait
}

TEST(TaskRunner, AWaitThatTimesOutSkipsTheWorkAndIgnoresALateCompletion) {
  Rig rig;
  std::atomic<int> started{0};
  std::promise<std::optional<int>> got;
  ASSERT_TRUE(rig.tasks.spawn([&] {
    got.set_value(rig.tasks.await<int>(
        [&](std::function<void(int)> done) {
          ++started;
          done(1);
        },
        20ms));
  }));
  EXPECT_EQ(got.get_future().get(), std::nullopt);
  rig.window.pumpAll();  // the window gets to it only now
  EXPECT_EQ(started, 0);
}

TEST(TaskRunner, CloseReleasesATaskWaitingForTheWindowAndTakesNoMoreWork) {
  Rig rig;
  std::promise<std::optional<int>> got;
  std::promise<void> waiting;
  ASSERT_TRUE(rig.tasks.spawn([&] {
    waiting.set_value();
    // As a file dialog would: the work needs the window's thread, which never gets to it.
    got.set_value(rig.tasks.onWindow<int>([] { return 1; }));
  }));
  waiting.get_future().wait();
  EXPECT_TRUE(rig.tasks.close(5s));
  EXPECT_EQ(got.get_future().get(), std::nullopt);
  EXPECT_FALSE(rig.tasks.spawn([] {}).has_value());
  EXPECT_FALSE(rig.tasks.post([] {}));
}

TEST(TaskRunner, CloseWaitsForRunningTasksUpToTheGrace) {
  Rig rig;
  Gate gate;
  std::atomic<bool> finished{false};
  ASSERT_TRUE(rig.tasks.spawn([&] {
    gate.opened.wait();
    finished = true;
  }));
  ASSERT_TRUE(rig.tasks.spawn([] { throw std::runtime_error("a task never takes the process down"); }));
  EXPECT_FALSE(rig.tasks.close(50ms));
  gate.open.set_value();
  EXPECT_TRUE(rig.tasks.close(5s));
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace orvask
