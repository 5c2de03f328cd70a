// Argument decoding and result encoding of the bound operations. Arguments are read with the
// store's JSON reader under the data file's rules (case-folded keys, null leaves a value empty,
// strict types, nothing after the array).
#include "app/operations.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "app/app.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "store/snippet_json.hpp"

namespace orvask {

namespace {

using Token = JsonReader::Token;

// Marks a call that was turned away before its operation ran, for an unknown name or unusable
// arguments. An error from the operation itself becomes `Failed` in `encode`, and `callOperation`
// treats the two differently.
CallReply rejected(std::string why) {
  return CallReply{CallReply::Outcome::Rejected, std::move(why)};
}

// The native preferences: an object whose members are each optional (a missing one keeps its
// default) but must have the right type; an after-copy choice this build does not know is
// refused rather than taken for another.
Status readShellPreferences(JsonReader& r, ShellPreferences& out, const MemberPath& path) {
  // A null in place of the whole object is refused too, unlike for fill-in values and string
  // lists, where null is accepted.
  if (r.peek() != Token::ObjectBegin) {
    return std::unexpected(r.typeError(path, "a shell preferences object"));
  }
  // The callback has to consume the member's value on every successful path, by reading or
  // skipping it, or the reader would not stand at the next key afterwards.
  return readObjectMembers(r, [&](std::string_view key) -> Status {
    if (keyMatches(key, "globalkey")) {
      return readStringField(r, out.globalKey, path.member("globalKey"));
    }
    if (keyMatches(key, "closetotray")) {
      return readBoolField(r, out.closeToTray, path.member("closeToTray"));
    }
    if (keyMatches(key, "restoreclipboard")) {
      return readBoolField(r, out.restoreClipboard, path.member("restoreClipboard"));
    }
    if (keyMatches(key, "keyopens")) {
      std::string opens = "quick";
      const MemberPath at = path.member("keyOpens");
      if (auto s = readStringField(r, opens, at); !s) return s;
      // Checked before `out` is touched, so a refused word is not silently stored as "main", which
      // the comparison below would otherwise make of it.
      if (opens != "quick" && opens != "main") {
        return std::unexpected(Error(at.str() + ": must be \"quick\" or \"main\""));
      }
      out.keyOpensQuickPick = opens == "quick";
      return {};
    }
    if (keyMatches(key, "placeholders")) {
      return readBoolField(r, out.expandPlaceholders, path.member("placeholders"));
    }
    // A member with any other name is passed over without an error, so extra members do not fail
    // the call; only unknown values of known members do.
    if (!keyMatches(key, "aftercopy")) return r.skipValue();
    std::string choice = "none";
    const MemberPath at = path.member("afterCopy");
    if (auto s = readStringField(r, choice, at); !s) return s;
    if (choice == "none") {
      out.afterCopy = AfterCopy::Nothing;
    } else if (choice == "hide") {
      out.afterCopy = AfterCopy::Hide;
    } else if (choice == "paste") {
      out.afterCopy = AfterCopy::HideAndPaste;
    } else {
      return std::unexpected(Error(at.str() + ": must be \"none\", \"hide\" or \"paste\""));
    }
    return {};
  });
}

// Reads the arguments one by one after the array has been checked whole: its syntax, that
// nothing follows it, and its element count.
class ArgReader {
 public:
  // Both readers walk the same text, which is kept as a view and must outlive this object. `r_`
  // stays at the start until `open` has walked the whole array with a reader of its own.
  explicit ArgReader(std::string_view text) : text_(text), r_(text) {}

  // Checks the array and its count; on success the reader stands before the first element.
  std::optional<CallReply> open(std::size_t arity) {
    // A separate reader for the check, because counting consumes the elements and `r_` still has
    // to decode them from the first one on.
    JsonReader scan(text_);
    if (scan.peek() != Token::ArrayBegin) {
      return rejected("the arguments must be a JSON array");
    }
    std::size_t count = 0;
    if (auto s = scan.beginArray(); !s) return rejected(s.error().message());
    for (;;) {
      auto more = scan.nextElement();
      if (!more) return rejected(more.error().message());
      if (!*more) break;
      if (auto s = scan.skipValue(); !s) return rejected(s.error().message());
      ++count;
    }
    // Refuses anything after the closing bracket, as in `["a"] 1`, which the loop above would not
    // notice because it ends at the bracket.
    if (auto s = scan.finish(); !s) return rejected(s.error().message());
    // With two arguments expected, `["a"]` gives "expected 2 arguments, got 1". An exact match is
    // required, so surplus arguments are refused and not ignored.
    if (count != arity) {
      return rejected("expected " + std::to_string(arity) +
                      (arity == 1 ? " argument, got " : " arguments, got ") +
                      std::to_string(count));
    }
    if (auto s = r_.beginArray(); !s) return rejected(s.error().message());
    return std::nullopt;
  }

  // The overloads of `next` are picked by the argument's type, so an operation taking a new type
  // needs one more here. Each consumes one element and returns nothing on success or the finished
  // rejection.
  std::optional<CallReply> next(std::string& out) {
    return element([&](const MemberPath& p) { return readStringField(r_, out, p); });
  }
  std::optional<CallReply> next(SnippetInput& out) {
    return element([&](const MemberPath& p) { return readSnippetInput(r_, out, p); });
  }
  std::optional<CallReply> next(ShellPreferences& out) {
    return element([&](const MemberPath& p) { return readShellPreferences(r_, out, p); });
  }
  // The values typed for a copy's fill-in fields: an object of strings by label, or null for none.
  std::optional<CallReply> next(FillInValues& out) {
    return element([&](const MemberPath& p) -> Status {
      // Null leaves `out` without a value, while `{}` gives it an empty map: the operation can
      // tell "no values were sent" from "values were sent, but none filled in".
      if (r_.peek() == Token::Null) return r_.readLiteral(Token::Null);
      if (r_.peek() != Token::ObjectBegin) {
        return std::unexpected(r_.typeError(p, "an object of fill-in values"));
      }
      out.emplace();
      return readObjectMembers(r_, [&](std::string_view label) -> Status {
        std::string value;
        // Copied before the value is read, because the label is needed again afterwards as the key
        // of the map.
        const std::string key(label);
        if (auto s = readStringField(r_, value, p.member(key)); !s) return s;
        (*out)[key] = std::move(value);
        return {};
      });
    });
  }
  std::optional<CallReply> next(std::vector<std::string>& out) {
    return element([&](const MemberPath& p) -> Status {
      // Null and `[]` both end as an empty list here; anything else that is not an array is a type
      // error.
      switch (r_.peek()) {
        case Token::Null:
          return r_.readLiteral(Token::Null);
        case Token::ArrayBegin:
          break;
        default:
          return std::unexpected(r_.typeError(p, "an array of strings"));
      }
      if (auto s = r_.beginArray(); !s) return s;
      for (std::int64_t i = 0;; ++i) {
        auto more = r_.nextElement();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        // The string is added first and filled in place, so on an error the list keeps the
        // elements read so far. `decodeAndRun` then drops all the arguments, and no operation sees
        // the partial list.
        if (auto s = readStringField(r_, out.emplace_back(), p.element(i)); !s) return s;
      }
    });
  }

 private:
  // The step shared by all `next` overloads: move to the next element, let `read` decode it, and
  // turn a failure of either into a rejection whose path names the argument by its position,
  // counted from 0.
  template <class Read>
  std::optional<CallReply> element(Read read) {
    auto more = r_.nextElement();
    // Only a reader error is looked at, not whether an element was found: `open` has matched the
    // count to the arity, and `decodeAndRun` asks once per argument.
    if (!more) return rejected(more.error().message());
    const MemberPath args{nullptr, "args", -1};
    if (auto s = read(args.element(index_++)); !s) return rejected(s.error().message());
    return std::nullopt;
  }

  std::string_view text_;
  JsonReader r_;
  std::int64_t index_ = 0;
};

// Runs `write` on a writer that appends to a local string and returns that string; `write` must
// leave behind exactly one complete JSON value.
std::string compact(auto&& write) {
  std::string out;
  JsonWriter w(out);
  write(w);
  return out;
}

// The compact JSON form of each operation's value.
void writeValue(JsonWriter& w, const Snippet& s) { writeSnippet(w, s); }

void writeValue(JsonWriter& w, const std::vector<Snippet>& list) {
  w.beginArray();
  for (const Snippet& s : list) writeSnippet(w, s);
  w.endArray();
}

void writeValue(JsonWriter& w, const std::string& text) { w.value(text); }

void writeValue(JsonWriter& w, const ExportResult& r) {
  w.beginObject();
  w.key("cancelled");
  w.value(r.Cancelled);
  // "path" is left out when there is none, whereas "cancelled" and "count" are written every time.
  if (!r.Path.empty()) {
    w.key("path");
    w.value(r.Path);
  }
  w.key("count");
  w.value(r.Count);
  w.endObject();
}

void writeValue(JsonWriter& w, const ShellAbilities& a) {
  w.beginObject();
  w.key("session");
  w.value(a.session);
  w.key("globalKey");
  w.value(a.globalKey);
  w.key("keyError");
  w.value(a.keyError);
  w.key("tray");
  w.value(a.tray);
  w.key("paste");
  w.value(a.paste);
  w.endObject();
}

void writeValue(JsonWriter& w, const ImportResult& r) {
  w.beginObject();
  w.key("cancelled");
  w.value(r.Cancelled);
  w.key("added");
  w.value(r.Added);
  w.key("updated");
  w.value(r.Updated);
  w.key("skipped");
  w.value(r.Skipped);
  w.key("total");
  w.value(r.Total);
  w.key("snippets");
  // The member is there in either case: null says that no list came with the result, which differs
  // from `[]`, an empty collection.
  if (r.Snippets) {
    writeValue(w, *r.Snippets);
  } else {
    w.null();
  }
  // The backup that undoes the import, when one could be written.
  if (!r.Backup.empty()) {
    w.key("backup");
    w.value(r.Backup);
  }
  w.endObject();
}

// Writes members into an object the caller has already opened and will close. Conflicts and merge
// results carry the counts beside their own members; a move puts them in an object of their own
// under "merged".
void writeCounts(JsonWriter& w, const MergeCounts& c) {
  w.key("added");
  w.value(c.Added);
  w.key("updated");
  w.value(c.Updated);
  w.key("deleted");
  w.value(c.Deleted);
  w.key("conflicts");
  w.value(c.Conflicts);
  w.key("total");
  w.value(c.Total);
}

void writeValue(JsonWriter& w, const std::vector<ConflictInfo>& list) {
  w.beginArray();
  for (const ConflictInfo& c : list) {
    w.beginObject();
    w.key("name");
    w.value(c.Name);
    w.key("engine");
    w.value(c.Engine);
    writeCounts(w, c.Counts);
    // "error" appears only for an entry that has one; the counts before it are written either way,
    // so a reader should look for "error" first.
    if (!c.Error.empty()) {
      w.key("error");
      w.value(c.Error);
    }
    w.endObject();
  }
  w.endArray();
}

void writeValue(JsonWriter& w, const FolderChoice& c) {
  w.beginObject();
  w.key("cancelled");
  w.value(c.Cancelled);
  w.key("folder");
  w.value(c.Folder);
  w.key("hasDataFile");
  w.value(c.HasDataFile);
  w.key("count");
  w.value(c.Count);
  w.endObject();
}

void writeValue(JsonWriter& w, const MoveResult& r) {
  w.beginObject();
  w.key("path");
  w.value(r.Path);
  w.key("keptAs");
  w.value(r.KeptAs);
  w.key("snippets");
  writeValue(w, r.Snippets);
  // Present only when the move merged two collections; for the other modes the member is missing,
  // not null.
  if (r.Merged) {
    w.key("merged");
    w.beginObject();
    writeCounts(w, *r.Merged);
    w.endObject();
  }
  w.endObject();
}

void writeValue(JsonWriter& w, const MergeResult& r) {
  w.beginObject();
  writeCounts(w, r.Counts);
  w.key("snippets");
  writeValue(w, r.Snippets);
  // Unlike in an import result, "backup" is written even when it is empty, and so is "movedTo".
  w.key("backup");
  w.value(r.Backup);
  w.key("movedTo");
  w.value(r.MovedTo);
  w.endObject();
}

void writeValue(JsonWriter& w, const std::vector<BackupInfo>& backups) {
  w.beginArray();
  for (const BackupInfo& b : backups) {
    w.beginObject();
    w.key("name");
    w.value(b.name);
    w.key("takenAt");
    w.value(b.takenAt);
    w.key("count");
    w.value(b.count);
    w.endObject();
  }
  w.endArray();
}

void writeValue(JsonWriter& w, const RecoveryState& r) {
  w.beginObject();
  w.key("broken");
  w.value(r.Broken);
  w.key("path");
  w.value(r.Path);
  // An intact collection gives just "broken" and "path". The details follow only for a broken one,
  // and "blank" and "unreachable" appear only when true, so a missing member means false.
  if (r.Broken) {
    w.key("error");
    w.value(r.Error);
    w.key("offset");
    w.value(r.Offset);
    w.key("backups");
    writeValue(w, r.Backups);
    if (r.Blank) {
      w.key("blank");
      w.value(true);
    }
    if (r.Unreachable) {
      w.key("unreachable");
      w.value(true);
    }
  }
  w.endObject();
}

// One encoder for every result: the error's text, or the value as compact JSON (null when the
// operation gives no value). T is deduced from the result itself, so no conversion between
// result types is ever considered.
template <class T>
CallReply encode(const Result<T>& r) {
  // The error's text is passed on as plain text, while the branches below yield JSON; `replyJson`
  // relies on that difference when it quotes the one and inserts the other as it is.
  if (!r) return {CallReply::Outcome::Failed, r.error().message()};
  if constexpr (std::is_void_v<T>) {
    return {CallReply::Outcome::Ok, "null"};
  } else {
    return {CallReply::Outcome::Ok, compact([&](JsonWriter& w) { writeValue(w, *r); })};
  }
}

// Checks and decodes the arguments as `Args...`, then runs `run` on them and encodes its result.
template <class... Args, class Run>
CallReply decodeAndRun(std::string_view text, Run run) {
  ArgReader reader(text);
  if (auto bad = reader.open(sizeof...(Args))) return *bad;
  // The arguments start out value-initialized, so whatever the decoding leaves alone, such as a
  // missing preference, keeps its default.
  std::tuple<Args...> args;
  std::optional<CallReply> bad;
  // Stops at the first argument that does not decode.
  std::apply([&](auto&... a) { (void)((!(bad = reader.next(a))) && ...); }, args);
  // The operation runs only once every argument has been decoded. With `["a", 5]` for
  // `UpdateSnippet` the id is read, the 5 is refused as a snippet, and nothing is updated.
  if (bad) return *bad;
  return std::apply([&](auto&... a) { return encode(run(a...)); }, args);
}

// Whether an entry changes the collection.
enum Effect : bool { Reads = false, Changes = true };

// One table entry; `Call` is a captureless lambda (App&, const Args&...) -> the operation's result,
// so the arity and the decoding both follow from `Args`.
template <class... Args, class Call>
constexpr Operation entry(std::string_view name, Effect effect, Call) {
  // The lambda is passed for its type alone: without captures it can be created anew as `Call{}`
  // inside the handler, which therefore needs no captures either and can sit in a constant table.
  return Operation{name, sizeof...(Args), effect == Changes, [](App& app, std::string_view text) {
                     return decodeAndRun<Args...>(
                         text, [&app](const Args&... a) { return Call{}(app, a...); });
                   }};
}

using Ids = std::vector<std::string>;

// The types in the angle brackets give the order of the elements in the JSON array and must agree
// with the lambda's parameters. The effect does not restrict what the operation may do; it only
// decides whether a successful reply is marked as changed.
const Operation kOperations[] = {
    entry<>("ListSnippets", Reads, [](App& a) { return a.ListSnippets(); }),
    entry<SnippetInput>("CreateSnippet", Changes,
                        [](App& a, const SnippetInput& in) { return a.CreateSnippet(in); }),
    entry<std::string, SnippetInput>("UpdateSnippet", Changes,
                                     [](App& a, const std::string& id, const SnippetInput& in) {
                                       return a.UpdateSnippet(id, in);
                                     }),
    entry<std::string>("DeleteSnippet", Changes,
                       [](App& a, const std::string& id) { return a.DeleteSnippet(id); }),
    entry<std::string>("ToggleFavorite", Changes,
                       [](App& a, const std::string& id) { return a.ToggleFavorite(id); }),
    entry<std::string>("CopySnippet", Changes,
                       [](App& a, const std::string& id) { return a.CopySnippet(id); }),
    // A copy of a body with fill-in fields, with the values typed for it by label.
    entry<std::string, FillInValues>("CopySnippetWithValues", Changes,
                                     [](App& a, const std::string& id, const FillInValues& v) {
                                       // Reaches the `CopySnippet` overload that takes values; a
                                       // null second argument arrives here as an optional without
                                       // a value.
                                       return a.CopySnippet(id, v);
                                     }),
    // What a copy of the editor's body would paste now.
    entry<std::string>("PreviewPlaceholders", Reads,
                       [](App& a, const std::string& body) { return a.PreviewPlaceholders(body); }),
    entry<Ids>("ReorderSnippets", Changes, [](App& a, const Ids& ids) { return a.ReorderSnippets(ids); }),
    entry<>("ExportJSON", Reads, [](App& a) { return a.ExportJSON(); }),
    entry<std::string>("ImportJSON", Changes,
                       [](App& a, const std::string& mode) { return a.ImportJSON(mode); }),
    entry<>("GetDataFilePath", Reads, [](App& a) { return a.GetDataFilePath(); }),
    entry<>("OpenDataFolder", Reads, [](App& a) { return a.OpenDataFolder(); }),
    entry<>("GetRecoveryState", Reads, [](App& a) { return a.GetRecoveryState(); }),
    entry<>("ListBackups", Reads, [](App& a) { return a.ListBackups(); }),
    entry<std::string>("RestoreBackup", Changes,
                       [](App& a, const std::string& name) { return a.RestoreBackup(name); }),
    entry<>("StartEmpty", Changes, [](App& a) { return a.StartEmpty(); }),
    entry<std::string>("UndoDelete", Changes,
                       [](App& a, const std::string& id) { return a.UndoDelete(id); }),
    entry<std::string>("UndoImport", Changes,
                       [](App& a, const std::string& backup) { return a.UndoImport(backup); }),
    entry<std::string, std::string>("RenameTag", Changes,
                                    [](App& a, const std::string& from, const std::string& to) {
                                      // Both arguments are strings, so neither the compiler nor
                                      // the decoder would notice a swap; the order in the array,
                                      // old name first, is all that tells them apart.
                                      return a.RenameTag(from, to);
                                    }),
    entry<std::string>("DeleteTag", Changes,
                       [](App& a, const std::string& name) { return a.DeleteTag(name); }),
    entry<>("UndoTagChange", Changes, [](App& a) { return a.UndoTagChange(); }),
    entry<>("ListConflicts", Reads, [](App& a) { return a.ListConflicts(); }),
    entry<std::string>("MergeConflict", Changes,
                       [](App& a, const std::string& name) { return a.MergeConflict(name); }),
    entry<>("ChooseDataFolder", Reads, [](App& a) { return a.ChooseDataFolder(); }),
    entry<std::string, std::string>(
        "MoveDataFolder", Changes,
        [](App& a, const std::string& folder, const std::string& mode) {
          return a.MoveDataFolder(folder, mode);
        }),
    entry<>("UseDefaultDataFolder", Changes, [](App& a) { return a.UseDefaultDataFolder(); }),
    // The native preferences the page keeps: the global key, the tray, what follows a copy.
    entry<ShellPreferences>(
        "SetShellPreferences", Reads,
        [](App& a, const ShellPreferences& p) { return a.SetShellPreferences(p); }),
};

}  // namespace

// The span refers to a table with static storage, so it and the pointers from `findOperation` stay
// valid while the program runs.
std::span<const Operation> operationTable() { return kOperations; }

const Operation* findOperation(std::string_view name) {
  // Names are compared exactly, case included, unlike the member names inside the arguments; an
  // unknown name gives a null pointer.
  for (const Operation& op : kOperations) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

CallReply callOperation(App& app, std::string_view name, std::string_view args) {
  const Operation* op = findOperation(name);
  if (op == nullptr) {
    std::string text = "unknown operation: ";
    text.append(echoed(name));
    return CallReply{CallReply::Outcome::Rejected, std::move(text)};
  }
  CallReply reply = op->handler(app, args);
  // A rejection gets the operation's name in front, as in "DeleteTag: expected 1 argument, got 0".
  // The text of a failed operation is left as it is.
  if (reply.outcome == CallReply::Outcome::Rejected) reply.text.insert(0, std::string(name) + ": ");
  // Says that an operation of the changing kind succeeded, not that something is different now: an
  // import result with `Cancelled` set counts as well. Rejected and failed calls leave it false.
  reply.changed = reply.ok() && op->changes;
  return reply;
}

CallReply App::Call(std::string_view name, std::string_view args) {
  // The call comes first and the notices are taken afterwards, so a warning raised by this very
  // call travels with its reply, even when the call was rejected or failed.
  CallReply reply = callOperation(*this, name, args);
  // Whatever the call, the page hears every warning in the answer it waits for anyway.
  if (auto taken = TakeNotices()) reply.notices = std::move(*taken);
  return reply;
}

std::string replyJson(const CallReply& reply) {
  std::string out;
  if (reply.ok()) {
    // The 11 extra characters are the 10 of `{"result":` and the closing brace: the text `null`
    // makes `{"result":null}`, 15 characters. The text goes in unquoted because `encode` has
    // already made it JSON.
    out.reserve(reply.text.size() + 11);
    out.append("{\"result\":").append(reply.text).push_back('}');
  } else {
    out = errorReplyJson(reply.text);
  }
  if (reply.notices.empty()) return out;
  // Takes off the closing brace to add one more member, which works because both branches above
  // end in one. With the notice "x", `{"result":null}` becomes `{"result":null,"notices":["x"]}`.
  out.pop_back();
  out.append(",\"notices\":[");
  for (std::size_t i = 0; i < reply.notices.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendJsonString(out, reply.notices[i]);
  }
  out.append("]}");
  return out;
}

// The text may hold quotes or line breaks, so it is written as an escaped JSON string. The result
// must keep ending in the object's brace, since `replyJson` reopens it there to add notices.
std::string errorReplyJson(std::string_view text) {
  std::string out = "{\"error\":";
  appendJsonString(out, text);
  out.push_back('}');
  return out;
}

}  // namespace orvask
