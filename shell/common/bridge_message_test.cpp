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

}  // namespace
}  // namespace orvask
