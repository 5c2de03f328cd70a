// The web-message bridge: every call answered once under its id, bad messages refused, and the end
// of the run waiting for calls in flight.
#include "shell/win32/call_bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "shell/common/testing/fake_window_thread.hpp"

namespace orvask {
namespace {

using namespace std::chrono_literals;
using orvask::testing::FakeWindowThread;

// A call that holds its task until the test lets it go.
struct Gate {
  std::promise<void> open;
  // Initialised from open, so it has to be declared after it. Being shared, it can be waited on by
  // several tasks.
  std::shared_future<void> opened = open.get_future().share();
};

// A bridge wired to a fake window. The member order matters: the bridge refers to the runner and
// the runner's lambda uses the window, so each is built after what it needs and destroyed before
// it.
struct Rig {
  FakeWindowThread window;
  std::vector<std::string> sent;  // window thread
  std::function<Answered(const BridgeMessage&)> handler = [](const BridgeMessage& m) {
    return Answered(R"({"result":")" + m.op + R"("})");
  };
  TaskRunner tasks{[this](std::function<void()> w) { return window.post(std::move(w)); }};
  // Looks up the handler at the time of each call, so a test can replace it after the rig is
  // built, as long as it does so before the first receive().
  CallBridge bridge{[this](const BridgeMessage& m) { return handler(m); }, tasks,
                    [this](const std::string& json) { sent.push_back(json); }};

  bool waitForReplies(std::size_t n) {
    // Replies reach sent through work posted to the window, so the test has to pump it to see
    // them.
    return window.pumpUntil([&] { return sent.size() >= n; });
  }
};

TEST(CallBridge, AnswersEachCallOnceUnderItsIdInTheOrderTheyFinish) {
  Rig rig;
  Gate slow;
  std::atomic<int> runs{0};
  rig.handler = [&](const BridgeMessage& m) {
    ++runs;
    // Holds call 1 at the gate, so that call 2, though received later, finishes first.
    if (m.op == "Slow") slow.opened.wait();
    return Answered(R"({"result":")" + m.op + R"("})");
  };
  rig.bridge.receive(R"({"id":1,"op":"Slow","args":[]})");
  rig.bridge.receive(R"({"id":2,"op":"Fast","args":["x"]})");
  ASSERT_TRUE(rig.waitForReplies(1));
  EXPECT_EQ(rig.sent, std::vector<std::string>{R"({"id":2,"result":"Fast"})"});
  // Call 1 is still at the gate and keeps its id recorded.
  EXPECT_EQ(rig.bridge.callsInFlight(), 1u);

  slow.open.set_value();
  ASSERT_TRUE(rig.waitForReplies(2));
  EXPECT_EQ(rig.sent[1], R"({"id":1,"result":"Slow"})");
  EXPECT_EQ(rig.bridge.callsInFlight(), 0u);
  // Waits for the tasks to end, so the counts below are final and no task still uses the test's
  // locals.
  EXPECT_TRUE(rig.tasks.close(5s));
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(rig.sent.size(), 2u);  // nothing answered twice
}

TEST(CallBridge, RefusesBadMessagesWithoutRunningThem) {
  Rig rig;
  std::atomic<int> runs{0};
  rig.handler = [&](const BridgeMessage&) {
    ++runs;
    return Answered(R"({"result":null})");
  };
  // Not a call: answered at once under its id, the handler never runs.
  rig.bridge.receive(R"({"id":5,"op":"ListSnippets"})");
  rig.bridge.receive(R"({"id":6,"op":"ListSnippets","args":{}})");
  // The JSON breaks off after the id, which is still readable, so the refusal can carry it.
  rig.bridge.receive(R"({"id":7,"op":)");
  // Nothing to pair an answer with: dropped.
  rig.bridge.receive(R"({"op":"ListSnippets","args":[]})");
  rig.bridge.receive("not json");
  // No pumping is needed: receive() answers a malformed message itself, before it returns.
  ASSERT_EQ(rig.sent.size(), 3u);
  EXPECT_EQ(rig.sent[0],
            R"({"id":5,"error":"bridge: malformed call message: no \"args\""})");
  EXPECT_TRUE(rig.sent[1].starts_with(
      R"({"id":6,"error":"bridge: malformed call message: \"args\" is not an array"})"));
  // Compares only the start and leaves the details of the broken JSON open.
  EXPECT_TRUE(rig.sent[2].starts_with(R"({"id":7,"error":"bridge: malformed call message)"));
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(rig.bridge.callsInFlight(), 0u);
}

// These messages are well formed, so unlike malformed ones they reach the handler, and the error
// comes from callOperation.
TEST(CallBridge, UnknownOperationsAndWrongArgumentsAreRejectedByTheTable) {
  App app;  // never opened: a rejected call does not reach the store
  // Declared after app, so the runner is gone before the app that its tasks use.
  Rig rig;
  rig.handler = [&](const BridgeMessage& m) {
    return Answered(replyJson(callOperation(app, m.op, m.args)));
  };
  rig.bridge.receive(R"({"id":1,"op":"DropDatabase","args":[]})");
  rig.bridge.receive(R"({"id":2,"op":"DeleteSnippet","args":[]})");
  ASSERT_TRUE(rig.waitForReplies(2));
  // The two tasks may finish in either order; sorting puts the reply that starts with {"id":1
  // first.
  std::sort(rig.sent.begin(), rig.sent.end());
  EXPECT_EQ(rig.sent[0], R"({"id":1,"error":"unknown operation: DropDatabase"})");
  EXPECT_TRUE(rig.sent[1].starts_with(R"({"id":2,"error":"DeleteSnippet: expected 1)"))
      << rig.sent[1];
}

TEST(CallBridge, ASecondMessageWithTheIdOfARunningCallIsDropped) {
  Rig rig;
  Gate gate;
  std::atomic<int> runs{0};
  rig.handler = [&](const BridgeMessage&) {
    ++runs;
    gate.opened.wait();
    return Answered(R"({"result":1})");
  };
  rig.bridge.receive(R"({"id":3,"op":"A","args":[]})");
  rig.bridge.receive(R"({"id":3,"op":"B","args":[]})");
  // Opened only after both messages are in, so A is still running under id 3 when B arrives.
  gate.open.set_value();
  ASSERT_TRUE(rig.waitForReplies(1));
  // Had B been started too, its run would be counted by the time this returns.
  EXPECT_TRUE(rig.tasks.close(5s));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(rig.sent, std::vector<std::string>{R"({"id":3,"result":1})"});
}

TEST(CallBridge, ACallThatThrowsIsStillAnswered) {
  Rig rig;
  // The return type must be spelled out: a lambda that only throws would return void and not fit
  // the handler's type.
  rig.handler = [](const BridgeMessage&) -> Answered { throw std::runtime_error("boom"); };
  rig.bridge.receive(R"({"id":9,"op":"ListSnippets","args":[]})");
  ASSERT_TRUE(rig.waitForReplies(1));
  // The bridge puts the operation's name before the exception's text.
  EXPECT_EQ(rig.sent[0], R"({"id":9,"error":"ListSnippets: boom"})");
}

TEST(CallBridge, CloseWaitsForCallsInFlightAndAnswersNothingAfterwards) {
  Rig rig;
  Gate gate;
  std::atomic<bool> finished{false};
  rig.handler = [&](const BridgeMessage&) {
    gate.opened.wait();
    std::this_thread::sleep_for(50ms);  // still working when the window is gone
    finished = true;
    return Answered(R"({"result":null})");
  };
  rig.bridge.receive(R"({"id":1,"op":"CreateSnippet","args":[]})");
  // Closed while the call is at the gate, so its reply is ready only after the window has gone.
  rig.window.close();
  // Another thread opens the gate, because this one is blocked in close() until the call ends.
  std::thread release([&] {
    std::this_thread::sleep_for(50ms);
    gate.open.set_value();
  });
  // The call needs about 100 ms, 50 before the gate opens and 50 after, so the 10 s limit leaves
  // ample room.
  EXPECT_TRUE(rig.tasks.close(10s));
  EXPECT_TRUE(finished);  // close returned only after the call ended
  release.join();
  EXPECT_TRUE(rig.sent.empty());
  // The runner is closed by now, so receive() returns before recording the id.
  rig.bridge.receive(R"({"id":2,"op":"ListSnippets","args":[]})");
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_FALSE(rig.tasks.spawn([] {}).has_value());
}

TEST(CallBridge, TheAnswerDoesNotWaitForWhatFollowsTheCall) {
  Rig rig;
  Gate gate;
  rig.handler = [&](const BridgeMessage&) {
    // The second argument is the follow-up work; it blocks until the test opens the gate.
    return Answered(R"({"result":null})", [&] { gate.opened.wait(); });
  };
  rig.bridge.receive(R"({"id":4,"op":"ToggleFavorite","args":["a"]})");
  // If the bridge ran the follow-up before posting the reply, nothing would arrive here, since the
  // gate opens only below.
  ASSERT_TRUE(rig.waitForReplies(1));  // sent while what follows still runs
  EXPECT_EQ(rig.sent, std::vector<std::string>{R"({"id":4,"result":null})"});
  // Has to come before close(), which waits for the task that is held at the gate.
  gate.open.set_value();
  EXPECT_TRUE(rig.tasks.close(5s));
}

}  // namespace
}  // namespace orvask
