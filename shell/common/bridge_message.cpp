// Splitting a posted bound call into its operation name and its argument array.
#include "shell/common/bridge_message.hpp"

#include "base/json_reader.hpp"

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

std::optional<std::int64_t> bridgeCallId(std::string_view text) {
  constexpr std::int64_t kLargestExact = std::int64_t{1} << 53;
  JsonReader r(text);
  if (r.peek() != JsonReader::Token::ObjectBegin || !r.beginObject()) return std::nullopt;
  std::string key;
  for (;;) {
    auto more = r.nextMember(key);
    if (!more || !*more) return std::nullopt;
    if (key == "id") {
      if (r.peek() != JsonReader::Token::Number) return std::nullopt;
      auto id = r.readInt64(MemberPath{}.member("id"));
      if (!id || *id < 0 || *id > kLargestExact) return std::nullopt;
      return *id;
    }
    if (!r.skipValue()) return std::nullopt;
  }
}

std::string bridgeReplyWithId(std::int64_t id, std::string_view reply) {
  std::string out = "{\"id\":" + std::to_string(id);
  // The reply comes from this program's own writers: an object, compact, "{}" at the least.
  std::string_view members = reply.size() >= 2 ? reply.substr(1) : std::string_view("}");
  if (members != "}") out += ',';
  out += members;
  return out;
}

}  // namespace orvask
