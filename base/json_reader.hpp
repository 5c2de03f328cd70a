// A pull reader for JSON text: strict RFC 8259 syntax, bounded nesting, and typed field readers
// that name the member at fault. Used for the data file, import files and bridge arguments.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace orvask {

// Where a value sits in the document, built on the stack and turned into text only for an error
// message: snippets[2].useCount.
struct MemberPath {
  const MemberPath* parent = nullptr;
  std::string_view name;     // member name, or empty for an array element
  std::int64_t index = -1;   // array index when name is empty

  MemberPath member(std::string_view n) const { return MemberPath{this, n, -1}; }
  MemberPath element(std::int64_t i) const { return MemberPath{this, {}, i}; }
  std::string str() const;
};

class JsonReader {
 public:
  // Containers nested deeper than this are rejected rather than followed.
  static constexpr std::size_t kMaxDepth = 10000;

  enum class Token { ObjectBegin, ArrayBegin, String, Number, True, False, Null, End, Invalid };

  // Offsets in error messages are counted from `baseOffset`, so a caller that trimmed a prefix
  // off the original bytes still reports positions in the original.
  explicit JsonReader(std::string_view text, std::size_t baseOffset = 0);

  // Skips JSON white space and tells what the next value starts with (End at the end of text).
  Token peek() {
    skipSpace();
    if (pos_ >= text_.size()) return Token::End;
    switch (text_[pos_]) {
      case '{':
        return Token::ObjectBegin;
      case '[':
        return Token::ArrayBegin;
      case '"':
        return Token::String;
      case 't':
        return Token::True;
      case 'f':
        return Token::False;
      case 'n':
        return Token::Null;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return Token::Number;
      default:
        return Token::Invalid;
    }
  }

  // Objects: beginObject consumes '{'; each nextMember consumes the separator, the key and the
  // ':' and yields true with the key set, or consumes '}' and yields false.
  [[nodiscard]] Status beginObject();
  [[nodiscard]] Result<bool> nextMember(std::string& key);
  // The same with the key as a view: into the text when it holds no escape, else into `scratch`.
  // The view lasts until the next call that uses `scratch`.
  [[nodiscard]] Result<bool> nextMember(std::string_view& key, std::string& scratch);
  // The same for a member spelled exactly as `spelled` at the read position: its ',' (present
  // unless it is the object's first member), white space, a key without escapes, white space, the
  // ':' and possibly white space after it. Consumes it and yields true, or yields false and
  // consumes nothing. One comparison instead of a scan, for readers of documents that are usually
  // laid out in a known way.
  bool nextMemberSpelled(std::string_view spelled) {
    Frame& f = stack_.back();
    if (f.first == spelled.starts_with(',') || text_.size() - pos_ < spelled.size() ||
        !sameBytes(text_.data() + pos_, spelled)) {
      return false;
    }
    pos_ += spelled.size();
    f.first = false;
    return true;
  }
  // Arrays: the same with '[' and ']'; nextElement leaves the element itself unread.
  [[nodiscard]] Status beginArray();
  [[nodiscard]] Result<bool> nextElement();

  // Scalars. Each expects the next token to be of its type and reports a syntax error otherwise;
  // typed callers check peek() first and report a type error instead.
  [[nodiscard]] Status readString(std::string& out);
  [[nodiscard]] Status readLiteral(Token literal);  // True, False or Null
  // Reads a number that must be an integer in the signed 64-bit range; `path` names it on error.
  [[nodiscard]] Result<std::int64_t> readInt64(const MemberPath& path);
  // Skips one whole value of any type, checking its syntax.
  [[nodiscard]] Status skipValue();
  // Succeeds when nothing but white space is left.
  [[nodiscard]] Status finish();

  std::size_t offset() const { return base_ + pos_; }
  // Bytes of text not read yet.
  std::size_t remaining() const { return text_.size() - pos_; }
  Error syntaxError(std::string_view expected) const;
  Error typeError(const MemberPath& path, std::string_view expected);

 private:
  struct Frame {
    bool isObject;
    bool first;
  };
  // Inline with peek(): called between every two tokens. A line's indentation is measured eight
  // bytes at a time.
  void skipSpace() {
    const std::size_t n = text_.size();
    while (pos_ < n && isSpace(text_[pos_])) {
      ++pos_;
      if constexpr (std::endian::native == std::endian::little) {
        while (pos_ + 8 <= n) {
          std::uint64_t w;
          std::memcpy(&w, text_.data() + pos_, 8);
          const std::uint64_t notBlank = w ^ 0x2020202020202020;
          if (notBlank != 0) {
            pos_ += static_cast<std::size_t>(std::countr_zero(notBlank)) / 8;
            break;
          }
          pos_ += 8;
        }
      }
    }
  }
  // p[0, s.size()) equals s, compared eight bytes at a time (the last word overlapping the one
  // before it): spelled members are a few words long, too short for a call to memcmp to pay.
  static bool sameBytes(const char* p, std::string_view s) {
    if (s.size() < 8) return std::memcmp(p, s.data(), s.size()) == 0;
    auto word = [](const char* at) {
      std::uint64_t w;
      std::memcpy(&w, at, 8);
      return w;
    };
    std::uint64_t diff = word(p + s.size() - 8) ^ word(s.data() + s.size() - 8);
    for (std::size_t k = 0; k + 8 < s.size(); k += 8) diff |= word(p + k) ^ word(s.data() + k);
    return diff == 0;
  }
  static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
  [[nodiscard]] Status push(bool isObject);
  [[nodiscard]] Status scanNumber(bool& isInteger);
  std::string describeHere() const;

  std::string_view text_;
  std::size_t base_;
  // The whole text is well-formed UTF-8, as a file this system wrote always is: strings need not
  // be checked for bytes to replace as they are read.
  bool validUtf8_;
  std::size_t pos_ = 0;
  std::vector<Frame> stack_;
  // readString's decoding buffer for strings with escapes; kept for its room.
  std::string unescaped_;
};

// True when `key` names the field `name` (given in lower-case ASCII): exactly, or else as a whole
// under Unicode simple case folding, so "TITLE" and "Title" match "title" and "\u017Fnippets"
// matches "snippets", while "use_count" matches nothing.
bool keyMatches(std::string_view key, std::string_view name);

// Field readers: null leaves the field as it was; a value of another JSON type fails the read with
// a type error naming `path`.
[[nodiscard]] Status readStringField(JsonReader& r, std::string& field, const MemberPath& path);
[[nodiscard]] Status readBoolField(JsonReader& r, bool& field, const MemberPath& path);
[[nodiscard]] Status readIntField(JsonReader& r, std::int64_t& field, const MemberPath& path);

// Reads an object of inputs member by member: consumes '{', then for each member calls
// `member(key)` with the reader before its value, which `member` reads or skips, giving a
// Status; the first failure, the reader's or the member's, ends the read. Requires the reader
// before an object.
template <class Member>
[[nodiscard]] Status readObjectMembers(JsonReader& r, Member&& member) {
  if (auto s = r.beginObject(); !s) return s;
  std::string_view key;
  std::string scratch;
  for (;;) {
    auto more = r.nextMember(key, scratch);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    if (Status s = member(key); !s) return s;
  }
}

}  // namespace orvask
