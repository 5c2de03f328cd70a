// JSON forms of the records: reading the data-file document (or a bare array of records), reading
// single records for the bridge, and writing the document form.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "store/snippet.hpp"

namespace orvask {

// Reads a data file or import file: the text, trimmed of Unicode white space, is either a JSON
// array of records or a DataFile object (or null). Records come back in file order, exactly as
// read. An empty text gives no records. The error is the reader's own description.
[[nodiscard]] Result<std::vector<Snippet>> parseSnippetsJSON(std::string_view bytes);

// The most records one document's list may hold. A real collection has dozens to thousands; a
// million is a thousand times that and still opens in seconds, while a list above it can only be
// a damaged or hostile file, whose records would each cost far more memory than their few bytes
// of text (every one is repaired into a full record). A list beyond it fails the read.
inline constexpr std::int64_t kMaxSnippets = 1'000'000;
// The text of that failure.
std::string tooManySnippetsMessage();

// Reads a document by the same rules as parseSnippetsJSON but hands each record to `take` as soon
// as it is read, so a caller that keeps only some of them never holds the rest. `take` may move
// from the record. `restart` is called when a later "snippets" member replaces the list read so
// far: the caller drops what it took. On failure some records may already have been taken, and
// the caller must drop them all, as parseSnippetsJSON gives no partial result.
[[nodiscard]] Status visitSnippetsJSON(std::string_view bytes, const std::function<void()>& restart,
                                       const std::function<void(Snippet&)>& take);

// Reads one record (an object, or null for an empty record) into `out` over what it holds.
[[nodiscard]] Status readSnippet(JsonReader& r, Snippet& out, const MemberPath& path);
[[nodiscard]] Status readSnippetInput(JsonReader& r, SnippetInput& out, const MemberPath& path);

void writeSnippet(JsonWriter& w, const Snippet& s);

// The document form of a DataFile: two-space layout, members in record order, ending in exactly
// one line feed.
std::string encodeDocument(const DataFile& doc);
// The same from its parts, so a caller need not copy its records into a DataFile.
std::string encodeDocument(std::int64_t version, std::string_view exportedAt,
                           std::span<const Snippet> snippets);
// The text of each record in the data file's layout, kept from one save to the next, so that a
// save re-encodes only the records that changed. The digits of a record's order are left out of
// what is kept, as a reorder or a removal renumbers every record and changes nothing else.
//
// Contract: the owner calls forget(id) whenever a member other than Order of a record with that
// id changes, when a record with that id is added or removed, and clear() when the list is
// replaced as a whole. Records that share an id are each encoded afresh. Not thread-safe: the
// owner guards it as it guards the records.
class RecordTextCache {
 public:
  // The text is dropped at once; the entry itself stays until a write finds it unused, as the
  // last write's record positions still point at it.
  void forget(std::string_view id) {
    if (auto it = entries_.find(id); it != entries_.end()) drop(it->second);
  }
  // The list was put in another order: position k now holds what position from[k] held. Only a
  // hint for the next write, which still checks every record's id.
  void moved(std::span<const std::size_t> from) noexcept {
    try {
      std::vector<Entry*> slots(from.size(), nullptr);
      for (std::size_t k = 0; k < from.size(); ++k) {
        if (from[k] < lastSlots_.size()) slots[k] = lastSlots_[from[k]];
      }
      lastSlots_ = std::move(slots);
    } catch (const std::bad_alloc&) {
      lastSlots_.clear();  // no hints then: every record is looked up
    }
  }
  void clear() {
    lastSlots_.clear();
    entries_.clear();
    stranded_ = 0;
  }

  // Hands the document of `snippets` (no export time) to `sink` in pieces of about a
  // megabyte, in order: the same bytes as encodeDocument. Records not kept are encoded (on helper
  // threads too when they are many) and kept. Stops at the first piece `sink` refuses and gives
  // false; throws std::bad_alloc as encodeDocument, keeping only whole texts.
  bool write(std::int64_t version, std::span<const Snippet> snippets,
             const std::function<bool(std::string_view)>& sink);

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    const std::string* id = nullptr;  // its key in entries_
    // The record's text without its order's digits: `size` bytes at `offset` in `block`, which
    // holds the texts of all the records encoded together with it; none when not kept.
    std::shared_ptr<const std::string> block;
    std::size_t offset = 0;
    std::size_t size = 0;
    std::size_t split = 0;     // where in the text the digits go
    bool shared = false;       // several records had this id: never kept
    std::uint64_t seenIn = 0;  // the last write() that used it
  };
  // Drops an entry's text, noting when it stays in memory for the other texts of its block.
  void drop(Entry& e) {
    if (e.block != nullptr && e.block.use_count() > 1) ++stranded_;
    e.block.reset();
  }
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
  std::uint64_t writes_ = 0;
  // The entry the last write used for each position of the list (none for a shared id).
  std::vector<Entry*> lastSlots_;
  std::string chunk_;  // the piece being filled; kept for its room
  // Texts dropped whose blocks live on: past half the entries, everything is encoded afresh, so
  // the blocks hold at most about half as much again as the texts in use.
  std::size_t stranded_ = 0;
};

}  // namespace orvask
