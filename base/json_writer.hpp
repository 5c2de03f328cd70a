// A JSON writer with the escaping of the data file: "<", ">" and "&" as \u003c \u003e \u0026,
// U+2028/2029 escaped, short escapes for the common controls, all else as raw UTF-8.
// The writer is compact, for the bridge; the data file's two-space layout is written by
// encodeDocument (snippet_json.hpp) in whole lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvask {

// Appends `s` as a quoted JSON string. Bytes that are not valid UTF-8 are written as U+FFFD, so
// the output is always valid UTF-8.
void appendJsonString(std::string& out, std::string_view s);

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }
  void key(std::string_view k);
  void value(std::string_view s);
  void value(const char* s) { value(std::string_view(s)); }
  void value(std::int64_t v);
  void value(bool b);
  void null();

 private:
  void open(char c);
  void close(char c);
  void beforeValue();

  std::string& out_;
  bool afterKey_ = false;
  // One entry per open container: whether it already holds an element.
  std::vector<bool> nonEmpty_;
};

}  // namespace orvask
