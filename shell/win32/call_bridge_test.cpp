// The web-message bridge: every call answered once under its id, bad messages refused, and the end
// of the run waiting for calls in flight.
#include "shell/win32/call_bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>

#include "app/app.hpp"
#include "app/operations.hpp"

namespace orvask {
namespace {

using namespace std::chrono_literals;

// The window's thread as the test's own thread: posted work waits in a queue until pumped.
class FakeWindow {
 public:
  bool post(std::function<void()> work) {
    std::lock_guard lock(mu);
    if (gone) return false;
    queue.push_back(std::move(work));
    cv.notify_all();
    return true;
  }
  // Runs posted work until `done` holds or a few seconds passed.
  bool pumpUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::function<void()> work;
      {
        std::unique_lock lock(mu);
        if (!cv.wait_for(lock, 10ms, [&] { return !queue.empty(); })) continue;
        work = std::move(queue.front());
        queue.pop_front();
      }
      work();
    }
    return true;
  }
  void close() {
    std::lock_guard lock(mu);
    gone = true;
    queue.clear();
  }

  std::vector<std::string> sent;

 private:
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  bool gone = false;
};

// A call that holds its task until the test lets it go.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

struct Rig {
  FakeWindow window;
  std::function<std::string(const BridgeMessage&)> handler = [](const BridgeMessage& m) {
    return R"({"result":")" + m.op + R"("})";
  };
  CallBridge bridge{[this](const BridgeMessage& m) { return handler(m); },
                    [this](std::function<void()> w) { return window.post(std::move(w)); },
                    [this](const std::string& json) { window.sent.push_back(json); }};

  bool waitForReplies(std::size_t n) {
    return window.pumpUntil([&] { return window.sent.size() >= n; });
  }
};

TEST(CallBridge, AnswersEachCallOnceUnderItsIdInTheOrderTheyFinish) {
  Rig rig;
  Gate slow;
  std::atomic<int> runs{0};
  rig.handler = [&](const BridgeMessage& m) {
    ++runs;
    if (m.op == "Slow") slow.opened.wait();
    return R"({"result":")" + m.op + R"("})";
  };
  rig.bridge.receive(R"({"id":1,"op":"Slow","args":[]})");
  rig.bridge.receive(R"({"id":2,"op":"Fast","args":["x"]})");
  ASSERT_TRUE(rig.waitForReplies(1));
  EXPECT_EQ(rig.window.sent, std::vector<std::string>{R"({"id":2,"result":"Fast"})"});
  EXPECT_EQ(rig.bridge.callsInFlight(), 1u);

  slow.open.set_value();
  ASSERT_TRUE(rig.waitForReplies(2));
  EXPECT_EQ(rig.window.sent[1], R"({"id":1,"result":"Slow"})");
  EXPECT_EQ(rig.bridge.callsInFlight(), 0u);
  EXPECT_TRUE(rig.bridge.close(5s));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(rig.window.sent.size(), 2u);  // nothing answered twice
}

TEST(CallBridge, RefusesBadMessagesWithoutRunningThem) {
  Rig rig;
  std::atomic<int> runs{0};
  rig.handler = [&](const BridgeMessage&) {
    ++runs;
    return std::string(R"({"result":null})");
  };
  // Not a call: answered at once under its id, the handler never runs.
  rig.bridge.receive(R"({"id":5,"op":"ListSnippets"})");
  rig.bridge.receive(R"({"id":6,"op":"ListSnippets","args":{}})");
  rig.bridge.receive(R"({"id":7,"op":)");
  // Nothing to pair an answer with: dropped.
  rig.bridge.receive(R"({"op":"ListSnippets","args":[]})");
  rig.bridge.receive("not json");
  ASSERT_EQ(rig.window.sent.size(), 3u);
  EXPECT_EQ(rig.window.sent[0],
            R"({"id":5,"error":"bridge: malformed call message: no \"args\""})");
  EXPECT_TRUE(rig.window.sent[1].starts_with(
      R"({"id":6,"error":"bridge: malformed call message: \"args\" is not an array"})"));
  EXPECT_TRUE(rig.window.sent[2].starts_with(R"({"id":7,"error":"bridge: malformed call message)"));
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(rig.bridge.callsInFlight(), 0u);
}

TEST(CallBridge, UnknownOperationsAndWrongArgumentsAreRejectedByTheTable) {
  App app;  // never opened: a rejected call does not reach the store
  Rig rig;
  rig.handler = [&](const BridgeMessage& m) { return replyJson(callOperation(app, m.op, m.args)); };
  rig.bridge.receive(R"({"id":1,"op":"DropDatabase","args":[]})");
  rig.bridge.receive(R"({"id":2,"op":"DeleteSnippet","args":[]})");
  ASSERT_TRUE(rig.waitForReplies(2));
  std::sort(rig.window.sent.begin(), rig.window.sent.end());
  EXPECT_EQ(rig.window.sent[0], R"({"id":1,"error":"unknown operation: DropDatabase"})");
  EXPECT_TRUE(rig.window.sent[1].starts_with(R"({"id":2,"error":"DeleteSnippet: expected 1)"))
      << rig.window.sent[1];
}

TEST(CallBridge, ASecondMessageWithTheIdOfARunningCallIsDropped) {
  Rig rig;
  Gate gate;
  std::atomic<int> runs{0};
  rig.handler = [&](const BridgeMessage&) {
    ++runs;
    gate.opened.wait();
    return std::string(R"({"result":1})");
  };
  rig.bridge.receive(R"({"id":3,"op":"A","args":[]})");
  rig.bridge.receive(R"({"id":3,"op":"B","args":[]})");
  gate.open.set_value();
  ASSERT_TRUE(rig.waitForReplies(1));
  EXPECT_TRUE(rig.bridge.close(5s));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(rig.window.sent, std::vector<std::string>{R"({"id":3,"result":1})"});
}

TEST(CallBridge, ACallThatThrowsIsStillAnswered) {
  Rig rig;
  rig.handler = [](const BridgeMessage&) -> std::string { throw std::runtime_error("boom"); };
  rig.bridge.receive(R"({"id":9,"op":"ListSnippets","args":[]})");
  ASSERT_TRUE(rig.waitForReplies(1));
  EXPECT_EQ(rig.window.sent[0], R"({"id":9,"error":"ListSnippets: boom"})");
}

TEST(CallBridge, CloseWaitsForCallsInFlightAndAnswersNothingAfterwards) {
  Rig rig;
  Gate gate;
  std::atomic<bool> finished{false};
  rig.handler = [&](const BridgeMessage&) {
    gate.opened.wait();
    std::this_thread::sleep_for(50ms);  // still working when the window is gone
    finished = true;
    return std::string(R"({"result":null})");
  };
  rig.bridge.receive(R"({"id":1,"op":"CreateSnippet","args":[]})");
  rig.window.close();
  std::thread release([&] {
    std::this_thread::sleep_for(50ms);
    gate.open.set_value();
  });
  EXPECT_TRUE(rig.bridge.close(10s));
  EXPECT_TRUE(finished);  // close returned only after the call ended
  release.join();
  EXPECT_TRUE(rig.window.sent.empty());
  rig.bridge.receive(R"({"id":2,"op":"ListSnippets","args":[]})");
  EXPECT_TRUE(rig.window.sent.empty());
  EXPECT_FALSE(rig.bridge.spawn([] {}).has_value());
}

TEST(CallBridge, CloseReleasesATaskWaitingForTheWindow) {
  Rig rig;
  std::promise<std::optional<int>> got;
  ASSERT_TRUE(rig.bridge.spawn([&] {
    // As a file dialog would: the work needs the window's thread, which never gets to it.
    got.set_value(rig.bridge.onWindow<int>([] { return 1; }));
  }));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(rig.bridge.close(5s));
  EXPECT_EQ(got.get_future().get(), std::nullopt);
}

TEST(CallBridge, OnWindowRunsTheWorkOnTheWindowsThread) {
  Rig rig;
  std::promise<std::optional<std::thread::id>> got;
  ASSERT_TRUE(rig.bridge.spawn([&] {
    got.set_value(rig.bridge.onWindow<std::thread::id>([] { return std::this_thread::get_id(); }));
  }));
  auto result = got.get_future();
  ASSERT_TRUE(
      rig.window.pumpUntil([&] { return result.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(result.get(), std::this_thread::get_id());
}

TEST(CallBridge, CloseGivesUpAfterTheGrace) {
  Rig rig;
  Gate gate;
  ASSERT_TRUE(rig.bridge.spawn([&] { gate.opened.wait(); }));
  EXPECT_FALSE(rig.bridge.close(50ms));
  gate.open.set_value();
  EXPECT_TRUE(rig.bridge.close(5s));
}

}  // namespace
}  // namespace orvask
