// Export of the collection to a file the user chose, and import from one, merging or replacing.
#include "store/import_export.hpp"

#include <algorithm>
#include <deque>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "store/records.hpp"
#include "store/snippet_json.hpp"
#include "store/store.hpp"
#include "store/temp_files.hpp"
#include "base/unicode.hpp"

namespace orvask {

namespace {

constexpr std::string_view kWriteFailed = "ファイルの書き出しに失敗しました: ";

// The trimmed text of `s`. Moves the string when there is nothing to trim, since a large import
// would otherwise hold every title and body twice.
std::string takeTrimmed(std::string& s) {
  const std::string_view t = trimSpace(s);
  if (t.size() == s.size()) return std::move(s);
  return std::string(t);
}

// The identity of a record's content in a merge: its title and body, viewed where they are kept.
struct Content {
  std::string_view title;
  std::string_view body;
  bool operator==(const Content&) const = default;
};
struct ContentHash {
  std::size_t operator()(const Content& c) const {
    const std::size_t t = std::hash<std::string_view>{}(c.title);
    return t ^ (std::hash<std::string_view>{}(c.body) + 0x9e3779b97f4a7c15 + (t << 6) + (t >> 2));
  }
};
using ContentSet = std::unordered_set<Content, ContentHash>;

// An incoming record with its texts trimmed; `valid` is false when the title or body is blank.
struct Incoming {
  std::string id;
  std::string title;
  std::string body;
  bool valid = false;
};

Incoming takeIncoming(Snippet& rec) {
  Incoming in{
      .id = takeTrimmed(rec.ID), .title = takeTrimmed(rec.Title), .body = takeTrimmed(rec.Body)};
  in.valid = !in.title.empty() && !in.body.empty();
  return in;
}

// A new record of the collection made from an incoming one, consuming both.
Snippet adopt(Snippet& rec, Incoming& in, std::string id, std::int64_t order,
              const std::string& now) {
  return Snippet{.ID = std::move(id),
                 .Title = std::move(in.title),
                 .Body = std::move(in.body),
                 .Favorite = rec.Favorite,
                 .UseCount = std::max<std::int64_t>(rec.UseCount, 0),
                 .LastUsedAt = std::move(rec.LastUsedAt),
                 .Order = order,
                 .CreatedAt = rec.CreatedAt.empty() ? now : std::move(rec.CreatedAt),
                 .UpdatedAt = rec.UpdatedAt.empty() ? now : std::move(rec.UpdatedAt),
                 .Tags = std::move(rec.Tags),
                 .Reading = std::move(rec.Reading)};
}

// How many of `records` (valid, trimmed) a merge into `collection` would add: the merge's own
// decisions, taken without changing anything. Updates never change the ids or content keys that
// later decisions look at, so only additions need following.
std::size_t mergeAdditions(const std::vector<Snippet>& collection,
                           const std::vector<Snippet>& records) {
  std::unordered_set<std::string_view> ids;
  ContentSet keys;
  ids.reserve(collection.size() + records.size());
  keys.reserve(collection.size() + records.size());
  for (const Snippet& s : collection) {
    ids.insert(s.ID);
    keys.insert({s.Title, s.Body});
  }
  std::size_t added = 0;
  for (const Snippet& rec : records) {
    if (!rec.ID.empty() && ids.contains(rec.ID)) continue;
    if (!keys.insert({rec.Title, rec.Body}).second) continue;
    if (!rec.ID.empty()) ids.insert(rec.ID);
    ++added;
  }
  return added;
}

}  // namespace

Result<std::string> exportTarget(FileSystem& fs, const std::string& file,
                                 const std::string& dataFile) {
  auto target = fs.resolveLink(file);
  if (!target) return failWrap(kWriteFailed, std::move(target.error()));
  auto id = fs.identify(*target);
  if (!id) {
    if (id.error().isNotFound()) return target;
    return failWrap(kWriteFailed, std::move(id.error()));
  }
  if (!id->regular) return fail("エクスポート先が通常のファイルではありません: " + echoed(file));
  if (auto data = fs.identify(dataFile); data && *data == *id) {
    return fail("エクスポート先がデータファイルと同じです: " + echoed(file));
  }
  return target;
}

Result<std::int64_t> writeExportFile(FileSystem& fs, Clock& clock, const std::string& target,
                                     std::vector<Snippet> records) {
  std::string text;
  try {
    std::ranges::stable_sort(records, {}, &Snippet::Order);
    text = encodeDocument(1, currentTimestamp(clock), records);
  } catch (const std::bad_alloc&) {
    return failWrap("エクスポート用JSONの作成に失敗しました: ", Error("out of memory"));
  }
  const auto count = static_cast<std::int64_t>(records.size());
  records = {};

  // Hidden and named after the target, so it is told apart from the data file's own temporary
  // files when the target sits beside the data file.
  const std::string dir = folderOf(target);
  const std::string prefix = "." + baseNameOf(target) + "-";
  // What earlier exports to this target left when they were killed: only files of exactly this
  // pattern, and only those no writer holds locked, so an export running meanwhile keeps its own.
  removeStaleTemps(fs, dir, prefix, ".tmp");
  auto tmp = LockedTemp::create(fs, dir, prefix, ".tmp");
  if (!tmp) return failWrap(kWriteFailed, std::move(tmp.error()));
  Status s = fs.write(tmp->handle(), text);
  if (s) s = fs.sync(tmp->handle());
  if (s) s = fs.setMode(tmp->handle(), 0644);
  if (!s) (void)fs.close(tmp->handle());
  if (s) s = fs.close(tmp->handle());
  if (s) s = fs.rename(tmp->path(), target);
  if (!s) {
    (void)fs.remove(tmp->path());
    return failWrap(kWriteFailed, std::move(s.error()));
  }
  (void)fs.syncDir(dir);  // durability only, as for the data file
  return count;
}

Result<std::int64_t> Store::ExportToFile(const std::string& file) {
  // The lock is held only for the copy: the writing goes to a place the user chose, which may be
  // slow or stall, and must not hold up every other operation meanwhile.
  auto where = exportTarget(*platform_.fs, file, target_);
  if (!where) return std::unexpected(std::move(where.error()));
  std::vector<Snippet> copy;
  try {
    std::lock_guard lock(mu);
    (void)refreshLocked();  // as List(): a file unreadable now leaves the last collection
    copy = snippets;        // in Order while `mu` is free
  } catch (const std::bad_alloc&) {
    return failWrap("エクスポート用JSONの作成に失敗しました: ", Error("out of memory"));
  }
  return writeExportFile(*platform_.fs, *platform_.clock, *where, std::move(copy));
}

Result<ImportResult> Store::ImportFromFile(const std::string& file, std::string_view mode) {
  // Reading and parsing may take long for a large file; other operations go on meanwhile.
  // Only records that can be kept are held, their id, title and body already trimmed: an invalid
  // one changes nothing but the skipped count, so it is counted and dropped as soon as it is read,
  // and a file of tiny blank records costs no more memory than its text.
  std::vector<Snippet> records;
  std::int64_t invalid = 0;
  try {
    auto data = platform_.fs->readFile(file);
    if (!data) {
      return failWrap("インポートファイルの読み込みに失敗しました: ", std::move(data.error()));
    }
    // Room up front at one record per 256 bytes of file, fewer than any file this system writes
    // takes per record, so the list seldom moves; room never written costs no memory.
    records.reserve(std::min(data->size() / 256, static_cast<std::size_t>(kMaxSnippets)));
    auto read = visitSnippetsJSON(
        *data,
        [&] {
          records = {};
          invalid = 0;
        },
        [&](Snippet& rec) {
          if (trimSpace(rec.Title).empty() || trimSpace(rec.Body).empty()) {
            ++invalid;
            return;
          }
          rec.ID = takeTrimmed(rec.ID);
          rec.Title = takeTrimmed(rec.Title);
          rec.Body = takeTrimmed(rec.Body);
          repairTagsAndReading(rec);
          records.push_back(std::move(rec));
        });
    if (!read) return failWrap("JSON形式が正しくありません: ", std::move(read.error()));
  } catch (const std::bad_alloc&) {
    // A file too large for memory is an error of this import, not the end of the program.
    return failWrap("インポートファイルの読み込みに失敗しました: ", Error("out of memory"));
  }  // the file's bytes are released before the records are merged

  std::lock_guard lock(mu);
  FileLock held(*platform_.fs);
  // Both modes take a backup first: it is what undoes the import. A replace without one could
  // not be undone at all, so it does not run.
  std::string backup;
  const BackupRule rule = mode == "replace" ? BackupRule::Required : BackupRule::Always;
  if (auto s = beginChangeLocked(held, rule, &backup); !s) return std::unexpected(s.error());
  ImportResult result;
  result.Backup = std::move(backup);
  result.Skipped = invalid;
  // The collection before the import, for the way back should the import not be saved.
  std::vector<Snippet> previous;
  bool unsaved = false;
  try {
    // A merge must not grow the collection past what a data file may hold, or the next start
    // could not read it back. Counting the additions exactly costs about a merge, so only near
    // the limit.
    if (mode != "replace" && snippets.size() + records.size() > kMaxSnippets &&
        snippets.size() + mergeAdditions(snippets, records) > kMaxSnippets) {
      return fail(tooManySnippetsMessage());
    }
    const std::string now = currentTimestamp(*platform_.clock);
    // A replace claims its room before it changes anything, so running out of it there leaves
    // the collection as it was; a merge changes records in place, so it works on a copy's
    // account: running out of room half way brings the copy back.
    if (mode == "replace") {
      previous = importReplaceLocked(records, now, result);
    } else {
      previous = snippets;
      unsaved = true;
      importMergeLocked(records, now, result);
    }
    unsaved = true;
    records = {};  // only moved-from shells are left: free them before the save
    if (auto s = saveOrUndoLocked([&] {
          snippets = std::move(previous);
          encoded_.clear();
        });
        !s) {
      return std::unexpected(s.error());
    }
    unsaved = false;
    previous = {};
    result.Snippets = cloneAndSortByOrder(snippets);
  } catch (const std::bad_alloc&) {
    if (unsaved) {
      snippets = std::move(previous);
      encoded_.clear();
    }
    return failWrap("インポートファイルの読み込みに失敗しました: ", Error("out of memory"));
  }
  result.Total = static_cast<std::int64_t>(result.Snippets->size());
  return result;
}

std::vector<Snippet> Store::importReplaceLocked(std::vector<Snippet>& records,
                                                const std::string& now, ImportResult& result) {
  std::vector<Snippet> fresh;
  fresh.reserve(records.size());
  // Views into the ids of `fresh`, whose room is reserved, so its strings never move.
  std::unordered_set<std::string_view> used;
  used.reserve(records.size());
  for (Snippet& rec : records) {
    Incoming in = takeIncoming(rec);
    if (!in.valid) {
      ++result.Skipped;
      continue;
    }
    std::string id = in.id.empty() || used.contains(in.id)
                         ? newID(*platform_.random, *platform_.clock)
                         : std::move(in.id);
    const auto order = static_cast<std::int64_t>(fresh.size());
    fresh.push_back(adopt(rec, in, std::move(id), order, now));
    used.insert(fresh.back().ID);
    ++result.Added;
  }
  snippets.swap(fresh);
  encoded_.clear();
  return fresh;
}

void Store::importMergeLocked(std::vector<Snippet>& records, const std::string& now,
                              ImportResult& result) {
  // Room for every possible addition up front: the id index holds views into the records' ids,
  // which must not move while it lives.
  snippets.reserve(snippets.size() + records.size());
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(snippets.size() + records.size());
  // Views of the records' texts, which stay where they are as the room is reserved. An update
  // changes a record's texts but not the key it stood for: the former texts move to `former`
  // (whose elements never move either) and the key is made to view them there.
  ContentSet keys;
  keys.reserve(snippets.size() + records.size());
  std::deque<std::pair<std::string, std::string>> former;
  std::int64_t nextOrder = 0;
  for (std::size_t i = 0; i < snippets.size(); ++i) {
    const Snippet& s = snippets[i];
    index.try_emplace(s.ID, i);  // the first record with an id wins, as in findIndexLocked
    keys.insert({s.Title, s.Body});
    if (nextOrder <= s.Order) nextOrder = s.Order + 1;
  }

  for (Snippet& rec : records) {
    Incoming in = takeIncoming(rec);
    if (!in.valid) {
      ++result.Skipped;
      continue;
    }
    if (!in.id.empty()) {
      if (const auto it = index.find(in.id); it != index.end()) {
        Snippet& s = snippets[it->second];
        // The key views this record's texts only when it was the first with its content.
        if (const auto k = keys.find({s.Title, s.Body}); k != keys.end() &&
                                                         k->title.data() == s.Title.data() &&
                                                         k->body.data() == s.Body.data()) {
          keys.erase(k);
          const auto& [title, body] = former.emplace_back(std::move(s.Title), std::move(s.Body));
          keys.insert({title, body});
        }
        s.Title = std::move(in.title);
        s.Body = std::move(in.body);
        s.Favorite = rec.Favorite;
        s.Tags = std::move(rec.Tags);
        s.Reading = std::move(rec.Reading);
        s.UpdatedAt = now;
        s.UseCount = std::max(s.UseCount, rec.UseCount);
        if (rec.LastUsedAt > s.LastUsedAt) s.LastUsedAt = std::move(rec.LastUsedAt);
        encoded_.forget(s.ID);
        ++result.Updated;
        continue;
      }
    }
    if (keys.contains({in.title, in.body})) {
      ++result.Skipped;
      continue;
    }
    std::string id = in.id.empty() ? newID(*platform_.random, *platform_.clock) : std::move(in.id);
    snippets.push_back(adopt(rec, in, std::move(id), nextOrder++, now));
    encoded_.forget(snippets.back().ID);
    index.try_emplace(snippets.back().ID, snippets.size() - 1);
    keys.insert({snippets.back().Title, snippets.back().Body});
    ++result.Added;
  }
}

}  // namespace orvask
