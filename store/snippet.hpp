// The records of the collection: a stored snippet, the editable input, the data-file document and
// the results of import and export.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvask {

struct Snippet {
  std::string ID;
  std::string Title;
  std::string Body;
  bool Favorite = false;
  std::int64_t UseCount = 0;
  std::string LastUsedAt;  // empty: never copied
  std::int64_t Order = 0;
  std::string CreatedAt;
  std::string UpdatedAt;
  // Named groups, as first typed; none repeats under foldForComparison and none is blank.
  std::vector<std::string> Tags;
  // The title's reading in kana, for search; empty when unknown.
  std::string Reading;

  bool operator==(const Snippet&) const = default;
};

// What the page sends to create or change a snippet; never stored.
struct SnippetInput {
  std::string Title;
  std::string Body;
  bool Favorite = false;
  // Absent: a change keeps the record's own (a caller that knows nothing of them loses none).
  std::optional<std::vector<std::string>> Tags;
  std::optional<std::string> Reading;

  bool operator==(const SnippetInput&) const = default;
};

// The document of the data file and of export files.
struct DataFile {
  std::int64_t Version = 1;
  std::string ExportedAt;  // export files only
  std::vector<Snippet> Snippets;
};

struct ExportResult {
  bool Cancelled = false;
  std::string Path;  // left out of the JSON form when empty
  std::int64_t Count = 0;
};

struct ImportResult {
  bool Cancelled = false;
  std::int64_t Added = 0;
  std::int64_t Updated = 0;
  std::int64_t Skipped = 0;
  std::int64_t Total = 0;
  // The collection after a completed import; absent (JSON null) when cancelled or failed.
  std::optional<std::vector<Snippet>> Snippets;
  // The backup of the collection as it stood before the import, which undoes it; "" when none
  // could be written.
  std::string Backup;
};

}  // namespace orvask
