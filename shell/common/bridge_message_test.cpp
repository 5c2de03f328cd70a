// The call message as the page posts it.
#include "shell/common/bridge_message.hpp"

#include <gtest/gtest.h>

namespace orvask {
namespace {

TEST(BridgeMessage, SplitsNameAndArgumentTextAsWritten) {
  struct Case {
    std::string_view text;
    std::string_view op;
    std::string_view args;
  };
  const Case cases[] = {
      {R"({"op":"ListSnippets","args":[]})", "ListSnippets", "[]"},
      {R"({"args":["a",{"title":"t","body":"b","favorite":true}],"op":"UpdateSnippet"})",
       "UpdateSnippet", R"(["a",{"title":"t","body":"b","favorite":true}])"},
      {" { \"op\" : \"CopySnippet\" , \"args\" : [ \"x\" ] , \"extra\": {\"k\": [1]} } ",
       "CopySnippet", R"([ "x" ])"},
      {R"({"op":"\u30b3\n","args":[null]})", "\xe3\x82\xb3\n", "[null]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto msg = parseBridgeMessage(c.text);
    ASSERT_TRUE(msg.has_value()) << msg.error().message();
    EXPECT_EQ(msg->op, c.op);
    EXPECT_EQ(msg->args, c.args);
  }
}

TEST(BridgeMessage, RejectsAnythingButAnObjectWithOpAndArgs) {
  const std::string_view bad[] = {
      "",
      "[]",
      "\"ListSnippets\"",
      R"({"op":"ListSnippets"})",
      R"({"args":[]})",
      R"({"op":1,"args":[]})",
      R"({"op":"ListSnippets","args":{}})",
      R"({"op":"ListSnippets","args":"[]"})",
      R"({"op":"ListSnippets","args":[})",
      R"({"op":"ListSnippets","args":[]} trailing)",
      R"({"op":"ListSnippets","args":[]},{})",
  };
  for (std::string_view text : bad) {
    SCOPED_TRACE(text);
    auto msg = parseBridgeMessage(text);
    ASSERT_FALSE(msg.has_value());
    EXPECT_TRUE(msg.error().message().starts_with("bridge: malformed call message: "))
        << msg.error().message();
  }
}

TEST(BridgeMessage, CallIdIsReadEvenWhenTheRestIsBad) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> id;
  };
  const Case cases[] = {
      {R"({"id":7,"op":"ListSnippets","args":[]})", 7},
      {R"({"op":"ListSnippets","args":[],"id":0})", 0},
      {R"({"id":9007199254740992,"op":1})", 9007199254740992},  // the rest is bad: still paired
      {R"({"id":12,"args":[})", 12},
      {R"({"op":"ListSnippets","args":[]})", std::nullopt},
      {R"({"id":-1})", std::nullopt},
      {R"({"id":9007199254740993})", std::nullopt},
      {R"({"id":1.5})", std::nullopt},
      {R"({"id":"7"})", std::nullopt},
      {R"([7])", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(bridgeCallId(c.text), c.id);
  }
}

TEST(BridgeMessage, ReplyWithIdPutsTheIdFirst) {
  EXPECT_EQ(bridgeReplyWithId(7, R"({"result":[]})"), R"({"id":7,"result":[]})");
  EXPECT_EQ(bridgeReplyWithId(0, R"({"error":"x"})"), R"({"id":0,"error":"x"})");
  EXPECT_EQ(bridgeReplyWithId(3, "{}"), R"({"id":3})");
}

}  // namespace
}  // namespace orvask
