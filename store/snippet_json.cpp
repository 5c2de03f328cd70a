// Reading and writing the JSON forms of snippets and the data-file document.
#include "store/snippet_json.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "store/unicode.hpp"

namespace orvask {

namespace {

using Token = JsonReader::Token;

enum class Field {
  ID,
  Title,
  Body,
  Favorite,
  UseCount,
  LastUsedAt,
  Order,
  CreatedAt,
  UpdatedAt,
  None
};

// Which record field a key fills. The spellings that the writer uses are recognised directly;
// any other key goes through the case-folding comparison, which gives the same field for them.
Field snippetField(std::string_view key) {
  switch (key.size()) {
    case 2:
      if (key == "id") return Field::ID;
      break;
    case 4:
      if (key == "body") return Field::Body;
      break;
    case 5:
      if (key == "title") return Field::Title;
      if (key == "order") return Field::Order;
      break;
    case 8:
      if (key == "favorite") return Field::Favorite;
      if (key == "useCount") return Field::UseCount;
      break;
    case 9:
      if (key == "createdAt") return Field::CreatedAt;
      if (key == "updatedAt") return Field::UpdatedAt;
      break;
    case 10:
      if (key == "lastUsedAt") return Field::LastUsedAt;
      break;
  }
  if (keyMatches(key, "id")) return Field::ID;
  if (keyMatches(key, "title")) return Field::Title;
  if (keyMatches(key, "body")) return Field::Body;
  if (keyMatches(key, "favorite")) return Field::Favorite;
  if (keyMatches(key, "usecount")) return Field::UseCount;
  if (keyMatches(key, "lastusedat")) return Field::LastUsedAt;
  if (keyMatches(key, "order")) return Field::Order;
  if (keyMatches(key, "createdat")) return Field::CreatedAt;
  if (keyMatches(key, "updatedat")) return Field::UpdatedAt;
  return Field::None;
}

// A record's members as the data file spells them (records sit at the third level, indented by
// six spaces), in the order they are written; lastUsedAt is left out when empty.
struct LaidOutMember {
  std::string_view spelled;
  Field field;
  bool optional;
};
constexpr LaidOutMember kLayout[] = {
    {"\n      \"id\": ", Field::ID, false},
    {",\n      \"title\": ", Field::Title, false},
    {",\n      \"body\": ", Field::Body, false},
    {",\n      \"favorite\": ", Field::Favorite, false},
    {",\n      \"useCount\": ", Field::UseCount, false},
    {",\n      \"lastUsedAt\": ", Field::LastUsedAt, true},
    {",\n      \"order\": ", Field::Order, false},
    {",\n      \"createdAt\": ", Field::CreatedAt, false},
    {",\n      \"updatedAt\": ", Field::UpdatedAt, false},
};

// After this many records, room for the rest is made from their average size.
constexpr std::int64_t kSizingSample = 16;

// Makes room in `out` for as many more records as the text left holds at the size of those read
// so far (`used` bytes), plus an eighth, instead of doubling the list about ten times over a large
// file. Never more than one record slot per sizeof(Snippet) bytes of text left, so a misleading
// sample costs no more memory than the text itself, nor beyond the most records a list may hold;
// room that cannot be had is not an error.
void reserveForRest(const JsonReader& r, std::vector<Snippet>& out, std::size_t used) {
  const std::size_t perRecord = std::max<std::size_t>(used / out.size(), 1);
  std::size_t more = r.remaining() / perRecord;
  more = std::min({more + more / 8, r.remaining() / sizeof(Snippet),
                   static_cast<std::size_t>(kMaxSnippets) - out.size()});
  try {
    out.reserve(out.size() + more);
  } catch (const std::bad_alloc&) {
  }
}

// Where the records of a list go. ListSink reads each in its place at the end of a list;
// VisitSink reads each into one reused record and hands it on, keeping none.
struct ListSink {
  std::vector<Snippet>& out;

  void restart() { out.clear(); }
  void sample(const JsonReader& r, std::size_t used) { reserveForRest(r, out, used); }
  Snippet& next() { return out.emplace_back(); }
  void read(Snippet&) {}
};

struct VisitSink {
  const std::function<void()>& restartList;
  const std::function<void(Snippet&)>& take;
  Snippet rec;  // its strings keep their room from record to record unless `take` moves them

  void restart() { restartList(); }
  void sample(const JsonReader&, std::size_t) {}
  Snippet& next() {
    rec.ID.clear();
    rec.Title.clear();
    rec.Body.clear();
    rec.Favorite = false;
    rec.UseCount = 0;
    rec.LastUsedAt.clear();
    rec.Order = 0;
    rec.CreatedAt.clear();
    rec.UpdatedAt.clear();
    return rec;
  }
  void read(Snippet& s) { take(s); }
};

template <class Sink>
Status readSnippetList(JsonReader& r, Sink& sink, const MemberPath& path) {
  if (r.peek() != Token::ArrayBegin)
    return std::unexpected(r.typeError(path, "an array of snippets"));
  sink.restart();
  if (auto s = r.beginArray(); !s) return s;
  const std::size_t start = r.offset();
  for (std::int64_t i = 0;; ++i) {
    auto more = r.nextElement();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    if (i == kMaxSnippets) return fail(tooManySnippetsMessage());
    if (i == kSizingSample) sink.sample(r, r.offset() - start);
    Snippet& rec = sink.next();
    if (auto s = readSnippet(r, rec, path.element(i)); !s) return s;
    sink.read(rec);
  }
}

}  // namespace

Status readSnippet(JsonReader& r, Snippet& out, const MemberPath& path) {
  const Token t = r.peek();
  if (t == Token::Null) return r.readLiteral(t);
  if (t != Token::ObjectBegin) return std::unexpected(r.typeError(path, "a snippet object"));
  if (auto s = r.beginObject(); !s) return s;
  std::string_view key;
  std::string scratch;
  // Members are first tried in the data file's own layout, each spelled out whole; at the first
  // that differs the record is read the general way.
  std::size_t next = 0;
  for (;;) {
    Field field = Field::None;
    while (next < std::size(kLayout)) {
      const LaidOutMember& m = kLayout[next++];
      if (r.nextMemberSpelled(m.spelled)) {
        field = m.field;
        break;
      }
      if (!m.optional) {
        next = std::size(kLayout);
        break;
      }
    }
    if (field == Field::None) {
      auto more = r.nextMember(key, scratch);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      field = snippetField(key);
    }
    Status s;
    switch (field) {
      case Field::ID:
        s = readStringField(r, out.ID, path.member("id"));
        break;
      case Field::Title:
        s = readStringField(r, out.Title, path.member("title"));
        break;
      case Field::Body:
        s = readStringField(r, out.Body, path.member("body"));
        break;
      case Field::Favorite:
        s = readBoolField(r, out.Favorite, path.member("favorite"));
        break;
      case Field::UseCount:
        s = readIntField(r, out.UseCount, path.member("useCount"));
        break;
      case Field::LastUsedAt:
        s = readStringField(r, out.LastUsedAt, path.member("lastUsedAt"));
        break;
      case Field::Order:
        s = readIntField(r, out.Order, path.member("order"));
        break;
      case Field::CreatedAt:
        s = readStringField(r, out.CreatedAt, path.member("createdAt"));
        break;
      case Field::UpdatedAt:
        s = readStringField(r, out.UpdatedAt, path.member("updatedAt"));
        break;
      case Field::None:
        s = r.skipValue();
        break;
    }
    if (!s) return s;
  }
}

Status readSnippetInput(JsonReader& r, SnippetInput& out, const MemberPath& path) {
  const Token t = r.peek();
  if (t == Token::Null) return r.readLiteral(t);
  if (t != Token::ObjectBegin) return std::unexpected(r.typeError(path, "a snippet input object"));
  if (auto s = r.beginObject(); !s) return s;
  std::string_view key;
  std::string scratch;
  for (;;) {
    auto more = r.nextMember(key, scratch);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    Status s;
    if (keyMatches(key, "title")) {
      s = readStringField(r, out.Title, path.member("title"));
    } else if (keyMatches(key, "body")) {
      s = readStringField(r, out.Body, path.member("body"));
    } else if (keyMatches(key, "favorite")) {
      s = readBoolField(r, out.Favorite, path.member("favorite"));
    } else {
      s = r.skipValue();
    }
    if (!s) return s;
  }
}

namespace {

template <class Sink>
Status readDocument(std::string_view bytes, Sink& sink) {
  const std::string_view text = trimSpace(bytes);
  if (text.empty()) return {};
  JsonReader r(text, static_cast<std::size_t>(text.data() - bytes.data()));
  const MemberPath root;
  if (text.front() == '[') {
    if (auto s = readSnippetList(r, sink, root); !s) return s;
  } else {
    const Token t = r.peek();
    if (t == Token::Null) {
      if (auto s = r.readLiteral(t); !s) return s;
    } else if (t == Token::ObjectBegin) {
      if (auto s = r.beginObject(); !s) return s;
      std::string_view key;
      std::string scratch;
      std::int64_t version = 0;
      std::string exportedAt;
      for (;;) {
        auto more = r.nextMember(key, scratch);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        Status s;
        if (keyMatches(key, "snippets")) {
          const MemberPath path = root.member("snippets");
          if (r.peek() == Token::Null) {
            sink.restart();
            s = r.readLiteral(Token::Null);
          } else {
            s = readSnippetList(r, sink, path);
          }
        } else if (keyMatches(key, "version")) {
          s = readIntField(r, version, root.member("version"));
        } else if (keyMatches(key, "exportedat")) {
          s = readStringField(r, exportedAt, root.member("exportedAt"));
        } else {
          s = r.skipValue();
        }
        if (!s) return s;
      }
    } else if (t == Token::Invalid || t == Token::End) {
      return std::unexpected(r.syntaxError("a value"));
    } else {
      return std::unexpected(r.typeError(root, "a snippet document (an object or an array)"));
    }
  }
  return r.finish();
}

}  // namespace

std::string tooManySnippetsMessage() {
  return "定型文が多すぎます（上限 " + std::to_string(kMaxSnippets) + " 件）";
}

Result<std::vector<Snippet>> parseSnippetsJSON(std::string_view bytes) {
  std::vector<Snippet> out;
  ListSink sink{out};
  if (auto s = readDocument(bytes, sink); !s) return std::unexpected(s.error());
  return out;
}

Status visitSnippetsJSON(std::string_view bytes, const std::function<void()>& restart,
                         const std::function<void(Snippet&)>& take) {
  VisitSink sink{restart, take, {}};
  return readDocument(bytes, sink);
}

void writeSnippet(JsonWriter& w, const Snippet& s) {
  w.beginObject();
  w.key("id");
  w.value(s.ID);
  w.key("title");
  w.value(s.Title);
  w.key("body");
  w.value(s.Body);
  w.key("favorite");
  w.value(s.Favorite);
  w.key("useCount");
  w.value(s.UseCount);
  if (!s.LastUsedAt.empty()) {
    w.key("lastUsedAt");
    w.value(s.LastUsedAt);
  }
  w.key("order");
  w.value(s.Order);
  w.key("createdAt");
  w.value(s.CreatedAt);
  w.key("updatedAt");
  w.value(s.UpdatedAt);
  w.endObject();
}

namespace {

void appendInt(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// One record at the depth of the records array, in the pretty writer's layout spelled out in
// whole lines: this runs for every record on every save.
void appendDocumentRecord(std::string& out, const Snippet& s) {
  out.append("    {\n      \"id\": ");
  appendJsonString(out, s.ID);
  out.append(",\n      \"title\": ");
  appendJsonString(out, s.Title);
  out.append(",\n      \"body\": ");
  appendJsonString(out, s.Body);
  out.append(s.Favorite ? ",\n      \"favorite\": true,\n      \"useCount\": "
                        : ",\n      \"favorite\": false,\n      \"useCount\": ");
  appendInt(out, s.UseCount);
  if (!s.LastUsedAt.empty()) {
    out.append(",\n      \"lastUsedAt\": ");
    appendJsonString(out, s.LastUsedAt);
  }
  out.append(",\n      \"order\": ");
  appendInt(out, s.Order);
  out.append(",\n      \"createdAt\": ");
  appendJsonString(out, s.CreatedAt);
  out.append(",\n      \"updatedAt\": ");
  appendJsonString(out, s.UpdatedAt);
  out.append("\n    }");
}

void appendDocumentHead(std::string& out, std::int64_t version, std::string_view exportedAt,
                        bool empty) {
  out.append("{\n  \"version\": ");
  appendInt(out, version);
  if (!exportedAt.empty()) {
    out.append(",\n  \"exportedAt\": ");
    appendJsonString(out, exportedAt);
  }
  out.append(empty ? ",\n  \"snippets\": []\n}\n" : ",\n  \"snippets\": [\n");
}

// Records [from, to) of the list, each after the separator that precedes it in the document.
void appendDocumentRecords(std::string& out, std::span<const Snippet> snippets, std::size_t from,
                           std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (i != 0) out.append(",\n");
    appendDocumentRecord(out, snippets[i]);
  }
}

constexpr std::string_view kDocumentTail = "\n  ]\n}\n";

// Room for the text of records [from, to): about 150 bytes of keys and layout besides the texts.
std::size_t sizeGuess(std::span<const Snippet> snippets, std::size_t from, std::size_t to) {
  std::size_t guess = 64;
  for (std::size_t i = from; i < to; ++i) {
    const Snippet& s = snippets[i];
    guess += 200 + s.ID.size() + s.Title.size() + s.Body.size() + s.LastUsedAt.size() +
             s.CreatedAt.size() + s.UpdatedAt.size();
  }
  return guess + guess / 8;
}

}  // namespace

std::string encodeDocument(std::int64_t version, std::string_view exportedAt,
                           std::span<const Snippet> snippets) {
  std::string out;
  out.reserve(sizeGuess(snippets, 0, snippets.size()) + exportedAt.size());
  appendDocumentHead(out, version, exportedAt, snippets.empty());
  if (snippets.empty()) return out;
  appendDocumentRecords(out, snippets, 0, snippets.size());
  out.append(kDocumentTail);
  return out;
}

std::string encodeDocument(const DataFile& doc) {
  return encodeDocument(doc.Version, doc.ExportedAt, doc.Snippets);
}

bool encodeDocumentParts(std::int64_t version, std::string_view exportedAt,
                         std::span<const Snippet> snippets, std::size_t parts,
                         const std::function<bool(std::string_view)>& sink) {
  parts = std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(snippets.size(), 1));
  if (parts == 1) return sink(encodeDocument(version, exportedAt, snippets));
  // Part k holds records [bound(k), bound(k + 1)); the first also the head, the last the tail.
  auto bound = [&](std::size_t k) { return snippets.size() * k / parts; };
  struct Part {
    std::string text;
    std::exception_ptr failure;
    bool ready = false;
  };
  std::vector<Part> out(parts);
  std::mutex mu;
  std::condition_variable readyCv;
  std::atomic<bool> cancelled{false};  // the rest are not wanted: skip encoding them
  auto encodePart = [&](std::size_t k) {
    Part& part = out[k];
    try {
      if (!cancelled.load(std::memory_order_relaxed)) {
        std::string& text = part.text;
        text.reserve(sizeGuess(snippets, bound(k), bound(k + 1)) + exportedAt.size());
        if (k == 0) appendDocumentHead(text, version, exportedAt, false);
        appendDocumentRecords(text, snippets, bound(k), bound(k + 1));
        if (k + 1 == parts) text.append(kDocumentTail);
      }
    } catch (...) {
      part.failure = std::current_exception();
    }
    std::lock_guard lock(mu);
    part.ready = true;
    readyCv.notify_one();
  };
  std::vector<std::thread> helpers;
  helpers.reserve(parts - 1);
  // Helpers are joined however this returns, as they work on this frame's data.
  struct Joiner {
    std::vector<std::thread>& threads;
    std::atomic<bool>& cancelled;
    ~Joiner() {
      cancelled.store(true, std::memory_order_relaxed);
      for (std::thread& t : threads) t.join();
    }
  } joiner{helpers, cancelled};
  std::size_t ownFrom = parts;  // parts from here on had no thread: this one encodes them
  for (std::size_t k = 1; k < parts && ownFrom == parts; ++k) {
    try {
      helpers.emplace_back(encodePart, k);
    } catch (const std::system_error&) {
      ownFrom = k;
    }
  }
  // Each part goes to the sink as soon as it and those before it are done, while later parts
  // are still being encoded.
  for (std::size_t k = 0; k < parts; ++k) {
    Part& part = out[k];
    if (k == 0 || k >= ownFrom) {
      encodePart(k);
    } else {
      std::unique_lock lock(mu);
      readyCv.wait(lock, [&] { return part.ready; });
    }
    if (part.failure) std::rethrow_exception(part.failure);
    const bool taken = sink(part.text);
    std::string().swap(part.text);  // its memory goes back while the rest are written
    if (!taken) return false;
  }
  return true;
}

}  // namespace orvask
