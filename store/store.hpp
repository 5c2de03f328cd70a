// The Store: the one owner of the collection. It loads the data file (or seeds it), applies every
// change in memory, rewrites the whole file after each change and hands out copies only.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.hpp"
#include "store/platform.hpp"
#include "store/snippet.hpp"

namespace orvask {

class Store {
 public:
  // Opens the store on `path`: loads the data file, or seeds and saves the samples when there is
  // none. Fails with the load's error; no half-open store is returned.
  [[nodiscard]] static Result<std::unique_ptr<Store>> NewStore(std::string path,
                                                               Platform platform = {});

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The data file's path as configured, a link included: what the user is shown.
  const std::string& Path() const { return path; }

  std::vector<Snippet> List();
  // A copy of the first record in List() whose ID equals `id` byte for byte, or none; for a caller
  // that needs one record, without copying the collection.
  std::optional<Snippet> Find(std::string_view id);
  [[nodiscard]] Result<Snippet> Create(const SnippetInput& in);
  [[nodiscard]] Result<Snippet> Update(std::string_view id, const SnippetInput& in);
  [[nodiscard]] Status Delete(std::string_view id);
  [[nodiscard]] Result<Snippet> ToggleFavorite(std::string_view id);
  [[nodiscard]] Result<Snippet> MarkUsed(std::string_view id);
  // Puts the named records first, in the given order, then the rest in their previous order.
  [[nodiscard]] Result<std::vector<Snippet>> Reorder(const std::vector<std::string>& ids);

  // Writes the collection, sorted by Order, to `file` as an export document; gives the count.
  [[nodiscard]] Result<std::int64_t> ExportToFile(const std::string& file);
  // Reads `file` and merges it into the collection, or replaces the collection when `mode` is
  // exactly "replace".
  [[nodiscard]] Result<ImportResult> ImportFromFile(const std::string& file, std::string_view mode);

 private:
  Store(std::string p, Platform pl) : path(std::move(p)), platform(pl) {}

  [[nodiscard]] Status load();
  // Rewrites the data file from `snippets` through a temporary file and a rename.
  // Requires `mu` held.
  [[nodiscard]] Status saveLocked();
  // Position of the first record whose ID equals `id` byte for byte, or -1. Requires `mu` held.
  std::ptrdiff_t findIndexLocked(std::string_view id) const;
  [[nodiscard]] Status validateLocked(const SnippetInput& in, std::string& title,
                                      std::string& body) const;
  // The two import modes over parsed records, which they consume; they count into `result`.
  // Require `mu` held.
  void importReplaceLocked(std::vector<Snippet>& records, const std::string& now,
                           ImportResult& result);
  void importMergeLocked(std::vector<Snippet>& records, const std::string& now,
                         ImportResult& result);

  // Guards `snippets` and every read or write of the data file.
  std::mutex mu;
  const std::string path;
  // The file the data lives in: `path` with links at its end followed. Set by load before the
  // store is handed out and never changed after, so it is read without `mu`.
  std::string target;
  // The collection in manual order: snippets[i].Order == i whenever `mu` is free.
  std::vector<Snippet> snippets;
  const Platform platform;
};

}  // namespace orvask
