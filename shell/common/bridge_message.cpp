// Splitting a posted bound call into its operation name and its argument array.
#include "shell/common/bridge_message.hpp"

#include "store/json_reader.hpp"

namespace orvask {

namespace {

Error malformed(std::string_view why) {
  return Error("bridge: malformed call message: " + std::string(why));
}

}  // namespace

Result<BridgeMessage> parseBridgeMessage(std::string_view text) {
  using Token = JsonReader::Token;
  JsonReader r(text);
  if (r.peek() != Token::ObjectBegin) return std::unexpected(malformed("not a JSON object"));
  if (auto s = r.beginObject(); !s) return std::unexpected(malformed(s.error().message()));
  BridgeMessage msg;
  bool haveOp = false, haveArgs = false;
  std::string key;
  for (;;) {
    auto more = r.nextMember(key);
    if (!more) return std::unexpected(malformed(more.error().message()));
    if (!*more) break;
    if (key == "op") {
      if (r.peek() != Token::String) return std::unexpected(malformed("\"op\" is not a string"));
      msg.op.clear();
      if (auto s = r.readString(msg.op); !s) return std::unexpected(malformed(s.error().message()));
      haveOp = true;
    } else if (key == "args") {
      if (r.peek() != Token::ArrayBegin) {
        return std::unexpected(malformed("\"args\" is not an array"));
      }
      const std::size_t begin = r.offset();
      if (auto s = r.skipValue(); !s) return std::unexpected(malformed(s.error().message()));
      msg.args.assign(text.substr(begin, r.offset() - begin));
      haveArgs = true;
    } else if (auto s = r.skipValue(); !s) {
      return std::unexpected(malformed(s.error().message()));
    }
  }
  if (auto s = r.finish(); !s) return std::unexpected(malformed(s.error().message()));
  if (!haveOp) return std::unexpected(malformed("no \"op\""));
  if (!haveArgs) return std::unexpected(malformed("no \"args\""));
  return msg;
}

}  // namespace orvask
