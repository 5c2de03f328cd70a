// Reading and writing the JSON forms of snippets and the data-file document.
#include "store/snippet_json.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "base/unicode.hpp"

namespace orvask {

namespace {

using Token = JsonReader::Token;

// A record's members in the order they are written, with the name each is written under. The
// reader, the data file's writer and the bridge's writer all take the names from here. Exactly one
// of the member pointers is set: the kind of value the member holds.
struct FieldSpec {
  std::string_view name;
  std::string Snippet::*text = nullptr;
  bool Snippet::*flag = nullptr;
  std::int64_t Snippet::*number = nullptr;
  std::vector<std::string> Snippet::*texts = nullptr;
  // Left out when empty (a record never copied, one without tags or reading). A list or a text
  // member of this kind that is not of its type is dropped when read, not an error.
  bool omitEmpty = false;
};
constexpr FieldSpec kFields[] = {
    {.name = "id", .text = &Snippet::ID},
    {.name = "title", .text = &Snippet::Title},
    {.name = "body", .text = &Snippet::Body},
    {.name = "favorite", .flag = &Snippet::Favorite},
    {.name = "useCount", .number = &Snippet::UseCount},
    {.name = "lastUsedAt", .text = &Snippet::LastUsedAt, .omitEmpty = true},
    {.name = "order", .number = &Snippet::Order},
    {.name = "createdAt", .text = &Snippet::CreatedAt},
    {.name = "updatedAt", .text = &Snippet::UpdatedAt},
    {.name = "tags", .texts = &Snippet::Tags, .omitEmpty = true},
    {.name = "reading", .text = &Snippet::Reading, .omitEmpty = true},
};
constexpr std::size_t kFieldCount = std::size(kFields);
constexpr std::size_t kNoField = kFieldCount;

constexpr std::size_t fieldIndex(std::string_view name) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (kFields[i].name == name) return i;
  }
  return kNoField;
}
constexpr std::size_t kOrderField = fieldIndex("order");
static_assert(kOrderField != kNoField && kFields[kOrderField].number == &Snippet::Order);

// Short texts made from the names at compile time.
struct Spelling {
  char data[32] = {};
  std::size_t size = 0;
  constexpr void append(std::string_view s) {
    for (const char c : s) data[size++] = c;
  }
  constexpr void push(int c) { data[size++] = static_cast<char>(c); }
  constexpr std::string_view view() const { return {data, size}; }
};

// Each member as the data file spells it up to its value (records sit at the third level,
// indented by six spaces), and its name in lower case for the case-folding comparison.
struct FieldSpellings {
  Spelling laidOut[kFieldCount];
  Spelling folded[kFieldCount];
};
constexpr FieldSpellings makeSpellings() {
  FieldSpellings out;
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    out.laidOut[i].append(i == 0 ? "\n      \"" : ",\n      \"");
    out.laidOut[i].append(kFields[i].name);
    out.laidOut[i].append("\": ");
    for (const char c : kFields[i].name) out.folded[i].push(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return out;
}
constexpr FieldSpellings kSpellings = makeSpellings();

// Which member a key fills, or kNoField. The names as written are recognised directly; any other
// key goes through the case-folding comparison, which gives the same member for them.
std::size_t fieldOfKey(std::string_view key) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (key == kFields[i].name) return i;
  }
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (keyMatches(key, kSpellings.folded[i].view())) return i;
  }
  return kNoField;
}

// The members of the editable input: the record's members of the same names.
struct InputFieldSpec {
  std::size_t field;
  std::string SnippetInput::*text = nullptr;
  bool SnippetInput::*flag = nullptr;
  std::optional<std::vector<std::string>> SnippetInput::*texts = nullptr;
  std::optional<std::string> SnippetInput::*optionalText = nullptr;
};
constexpr InputFieldSpec kInputFields[] = {
    {.field = fieldIndex("title"), .text = &SnippetInput::Title},
    {.field = fieldIndex("body"), .text = &SnippetInput::Body},
    {.field = fieldIndex("favorite"), .flag = &SnippetInput::Favorite},
    {.field = fieldIndex("tags"), .texts = &SnippetInput::Tags},
    {.field = fieldIndex("reading"), .optionalText = &SnippetInput::Reading},
};
static_assert(std::ranges::none_of(kInputFields,
                                   [](const InputFieldSpec& f) { return f.field == kNoField; }));

// A list of texts: anything else is dropped, and so are elements that are not texts; the
// repair of loaded records drops blanks and repeats.
Status readTextList(JsonReader& r, std::vector<std::string>& out) {
  out.clear();
  if (r.peek() != Token::ArrayBegin) return r.skipValue();
  if (auto s = r.beginArray(); !s) return s;
  for (;;) {
    auto more = r.nextElement();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    if (r.peek() == Token::String) {
      if (auto s = r.readString(out.emplace_back()); !s) return s;
    } else if (auto s = r.skipValue(); !s) {
      return s;
    }
  }
}

Status readField(JsonReader& r, Snippet& out, std::size_t field, const MemberPath& path) {
  const FieldSpec& f = kFields[field];
  const MemberPath at = path.member(f.name);
  if (f.texts != nullptr) return readTextList(r, out.*f.texts);
  if (f.text != nullptr && f.omitEmpty && r.peek() != Token::String) {
    (out.*f.text).clear();
    return r.skipValue();
  }
  if (f.text != nullptr) return readStringField(r, out.*f.text, at);
  if (f.flag != nullptr) return readBoolField(r, out.*f.flag, at);
  return readIntField(r, out.*f.number, at);
}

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
    for (const FieldSpec& f : kFields) {
      if (f.texts != nullptr) {
        (rec.*f.texts).clear();
      } else if (f.text != nullptr) {
        (rec.*f.text).clear();
      } else if (f.flag != nullptr) {
        rec.*f.flag = false;
      } else {
        rec.*f.number = 0;
      }
    }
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
    std::size_t field = kNoField;
    while (next < kFieldCount) {
      const std::size_t i = next++;
      if (r.nextMemberSpelled(kSpellings.laidOut[i].view())) {
        field = i;
        break;
      }
      if (!kFields[i].omitEmpty) {
        next = kFieldCount;
        break;
      }
    }
    if (field == kNoField) {
      auto more = r.nextMember(key, scratch);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      field = fieldOfKey(key);
    }
    if (auto s = field == kNoField ? r.skipValue() : readField(r, out, field, path); !s) return s;
  }
}

Status readSnippetInput(JsonReader& r, SnippetInput& out, const MemberPath& path) {
  const Token t = r.peek();
  if (t == Token::Null) return r.readLiteral(t);
  if (t != Token::ObjectBegin) return std::unexpected(r.typeError(path, "a snippet input object"));
  return readObjectMembers(r, [&](std::string_view key) -> Status {
    const std::size_t field = fieldOfKey(key);
    const auto* in = std::ranges::find(kInputFields, field, &InputFieldSpec::field);
    if (in == std::end(kInputFields)) return r.skipValue();
    if (in->texts != nullptr) {
      // The page sends a list of texts; anything else is a caller's fault worth naming.
      const MemberPath at = path.member(kFields[field].name);
      // null, as for every member, leaves it empty: the record's tags are taken off.
      auto& tags = (out.*in->texts).emplace();
      if (r.peek() == Token::Null) return r.readLiteral(Token::Null);
      if (r.peek() != Token::ArrayBegin)
        return std::unexpected(r.typeError(at, "an array of strings"));
      if (auto s = r.beginArray(); !s) return s;
      for (std::int64_t i = 0;; ++i) {
        auto more = r.nextElement();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto s = readStringField(r, tags.emplace_back(), at.element(i)); !s) return s;
      }
    }
    if (in->optionalText != nullptr) {
      return readStringField(r, (out.*in->optionalText).emplace(),
                             path.member(kFields[field].name));
    }
    if (in->text != nullptr) {
      return readStringField(r, out.*in->text, path.member(kFields[field].name));
    }
    return readBoolField(r, out.*in->flag, path.member(kFields[field].name));
  });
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
  for (const FieldSpec& f : kFields) {
    if (f.texts != nullptr) {
      if ((s.*f.texts).empty()) continue;
      w.key(f.name);
      w.beginArray();
      for (const std::string& t : s.*f.texts) w.value(t);
      w.endArray();
    } else if (f.text != nullptr) {
      if (f.omitEmpty && (s.*f.text).empty()) continue;
      w.key(f.name);
      w.value(s.*f.text);
    } else if (f.flag != nullptr) {
      w.key(f.name);
      w.value(s.*f.flag);
    } else {
      w.key(f.name);
      w.value(s.*f.number);
    }
  }
  w.endObject();
}

namespace {

void appendInt(std::string& out, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Members [from, to) of a record at the depth of the records array, each spelled out whole after
// the separator that precedes it: this runs for every record on every save.
void appendMembers(std::string& out, const Snippet& s, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    const FieldSpec& f = kFields[i];
    if (f.texts != nullptr) {
      if ((s.*f.texts).empty()) continue;
      out.append(kSpellings.laidOut[i].view());
      out.push_back('[');
      bool first = true;
      for (const std::string& t : s.*f.texts) {
        out.append(first ? "\n        " : ",\n        ");
        first = false;
        appendJsonString(out, t);
      }
      out.append("\n      ]");
    } else if (f.text != nullptr) {
      if (f.omitEmpty && (s.*f.text).empty()) continue;
      out.append(kSpellings.laidOut[i].view());
      appendJsonString(out, s.*f.text);
    } else {
      out.append(kSpellings.laidOut[i].view());
      if (f.flag != nullptr) {
        out.append(s.*f.flag ? "true" : "false");
      } else {
        appendInt(out, s.*f.number);
      }
    }
  }
}

constexpr std::string_view kRecordBegin = "    {";
constexpr std::string_view kRecordEnd = "\n    }";

void appendDocumentRecord(std::string& out, const Snippet& s) {
  out.append(kRecordBegin);
  appendMembers(out, s, 0, kFieldCount);
  out.append(kRecordEnd);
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
             s.CreatedAt.size() + s.UpdatedAt.size() + s.Reading.size();
    for (const std::string& t : s.Tags) guess += 12 + t.size();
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

namespace {

// A record's text without the digits of its order; gives where in it they go.
std::size_t appendRecordAroundOrder(std::string& out, const Snippet& s) {
  const std::size_t start = out.size();
  out.append(kRecordBegin);
  appendMembers(out, s, 0, kOrderField);
  out.append(kSpellings.laidOut[kOrderField].view());
  const std::size_t split = out.size() - start;
  appendMembers(out, s, kOrderField + 1, kFieldCount);
  out.append(kRecordEnd);
  return split;
}

// Pieces of this size keep the writer's memory small and let the file system take the first
// bytes early, while each write call (and the hint to start writing back that follows it) still
// moves enough to cost little; a collection of a thousand records goes in one.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
// Below about this much text to encode, helper threads cost more to start than they save (a
// megabyte encodes in well under a millisecond); above, one per half megabyte, at most eight.
constexpr std::size_t kHelpersFrom = std::size_t{1} << 20;

}  // namespace

bool RecordTextCache::write(std::int64_t version, std::span<const Snippet> snippets,
                            const std::function<bool(std::string_view)>& sink) {
  if (stranded_ > entries_.size() / 2 + 64) clear();
  const std::uint64_t serial = ++writes_;
  // Each record's entry, or none for a record whose id another record has too: the text kept for
  // an id is known to be that of the one record with the id only while there is one.
  std::vector<Entry*> slots(snippets.size(), nullptr);
  entries_.reserve(snippets.size());  // one table for the whole list after an open or a reload
  std::vector<std::size_t> missing;
  std::size_t missingBytes = 0;
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    const Snippet& s = snippets[i];
    // Most changes leave every record where it was, or move those after one record by one
    // place: the entry the last write used there is tried before a lookup.
    Entry* hint = nullptr;
    for (const std::size_t at : {i, i + 1}) {
      if (at < lastSlots_.size() && lastSlots_[at] != nullptr && *lastSlots_[at]->id == s.ID) {
        hint = lastSlots_[at];
        break;
      }
    }
    if (hint == nullptr) {
      auto it = entries_.find(s.ID);
      if (it == entries_.end()) it = entries_.emplace(s.ID, Entry{}).first;
      hint = &it->second;
      hint->id = &it->first;
    }
    Entry& e = *hint;
    if (e.seenIn == serial) e.shared = true;
    e.seenIn = serial;
    if (e.shared) continue;
    slots[i] = &e;
    if (e.block == nullptr) {
      missing.push_back(i);
      missingBytes += sizeGuess(snippets, i, i + 1);
    }
  }

  // The records not kept are encoded first, each slice of them into one block of its own, so
  // that helpers share no memory and make one allocation each rather than one a record.
  struct Span {
    std::size_t offset = 0, size = 0, split = 0;
  };
  std::vector<Span> spans(missing.size());
  const std::size_t workers =
      missingBytes < kHelpersFrom
          ? 1
          : std::clamp<std::size_t>(
                missingBytes >> 19, 1,
                std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8));
  auto bound = [&](std::size_t w) { return missing.size() * w / workers; };
  std::vector<std::string> blocks(workers);
  auto fill = [&](std::size_t w) {
    std::string& text = blocks[w];
    std::size_t room = 0;
    for (std::size_t k = bound(w); k < bound(w + 1); ++k) {
      const Snippet& s = snippets[missing[k]];
      room += 160 + s.ID.size() + s.Title.size() + s.Body.size() + s.LastUsedAt.size() +
              s.CreatedAt.size() + s.UpdatedAt.size();
    }
    text.reserve(room + room / 16);
    for (std::size_t k = bound(w); k < bound(w + 1); ++k) {
      const std::size_t at = text.size();
      spans[k].split = appendRecordAroundOrder(text, snippets[missing[k]]);
      spans[k].offset = at;
      spans[k].size = text.size() - at;
    }
  };
  if (workers == 1) {
    fill(0);
  } else {
    std::vector<std::exception_ptr> failures(workers);
    std::vector<std::thread> helpers;
    helpers.reserve(workers - 1);
    std::size_t ownFrom = workers;  // slices from here on had no thread: this one encodes them
    for (std::size_t w = 1; w < workers && ownFrom == workers; ++w) {
      try {
        helpers.emplace_back([&, w] {
          try {
            fill(w);
          } catch (...) {
            failures[w] = std::current_exception();
          }
        });
      } catch (const std::system_error&) {
        ownFrom = w;
      }
    }
    try {
      fill(0);
      for (std::size_t w = ownFrom; w < workers; ++w) fill(w);
    } catch (...) {
      failures[0] = std::current_exception();
    }
    for (std::thread& t : helpers) t.join();
    for (const std::exception_ptr& f : failures) {
      if (f) std::rethrow_exception(f);
    }
  }
  for (std::size_t w = 0; w < workers; ++w) {
    if (bound(w) == bound(w + 1)) continue;
    const auto block = std::make_shared<const std::string>(std::move(blocks[w]));
    for (std::size_t k = bound(w); k < bound(w + 1); ++k) {
      Entry& e = *slots[missing[k]];
      e.block = block;
      e.offset = spans[k].offset;
      e.size = spans[k].size;
      e.split = spans[k].split;
    }
  }

  lastSlots_ = slots;

  std::string& piece = chunk_;
  piece.clear();
  piece.reserve(kPieceBytes + kPieceBytes / 4);
  appendDocumentHead(piece, version, {}, snippets.empty());
  if (snippets.empty()) return sink(piece);
  std::string scratch;
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    if (i != 0) piece.append(",\n");
    std::string_view text;
    std::size_t split = 0;
    if (const Entry* e = slots[i]; e != nullptr) {
      text = std::string_view(*e->block).substr(e->offset, e->size);
      split = e->split;
    } else {
      scratch.clear();
      split = appendRecordAroundOrder(scratch, snippets[i]);
      text = scratch;
    }
    piece.append(text.substr(0, split));
    appendInt(piece, snippets[i].Order);
    piece.append(text.substr(split));
    if (piece.size() >= kPieceBytes) {
      if (!sink(piece)) return false;
      piece.clear();
    }
  }
  piece.append(kDocumentTail);
  const bool taken = sink(piece);
  // Texts of records no longer in the list would only take room.
  // None of them is in lastSlots_, whose entries this write used.
  if (entries_.size() > snippets.size()) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.seenIn == serial) {
        ++it;
      } else {
        drop(it->second);
        it = entries_.erase(it);
      }
    }
  }
  // A huge record leaves a huge piece behind: give its room back.
  if (piece.capacity() > 4 * kPieceBytes) std::string().swap(piece);
  return taken;
}

}  // namespace orvask
