// Life of the records: ids, timestamps, the sample collection, the data file's place, the repair
// of loaded records and the sorted copy.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "store/platform.hpp"
#include "store/snippet.hpp"

namespace orvask {

// The forms in which the system writes a time; each is fixed width, so text order is time order.
enum class TimeForm {
  Timestamp,     // RFC 3339, whole seconds: 2025-03-14T05:07:09Z
  Seconds,       // 20250314-050709
  Milliseconds,  // 20250314-050709-123
  Day,           // 20250314
};
// `t` in `form`, read as UTC (a caller wanting local time adds the offset first); finer parts
// than the form shows are dropped. Held to the millisecond, whose range (unlike the clock's
// nanoseconds) takes every four-digit year; a time of any other precision is cut to it first,
// never widened.
std::string formatTime(std::chrono::sys_time<std::chrono::milliseconds> t, TimeForm form);
template <class Rep, class Period>
std::string formatTime(std::chrono::sys_time<std::chrono::duration<Rep, Period>> t, TimeForm form) {
  return formatTime(std::chrono::floor<std::chrono::milliseconds>(t), form);
}

// RFC 3339 in UTC with whole seconds (fractions dropped): 2025-03-14T05:07:09Z, always 20 chars.
template <class Rep, class Period>
std::string formatTimestamp(std::chrono::sys_time<std::chrono::duration<Rep, Period>> t) {
  return formatTime(t, TimeForm::Timestamp);
}
std::string currentTimestamp(Clock& clock);

// 16 lowercase hex digits from 8 secure random bytes; "snip-<nanoseconds since epoch>" when the
// random source fails. Not checked for uniqueness.
std::string newID(RandomSource& random, Clock& clock);

// The five sample records of a first start, all stamped with one timestamp.
std::vector<Snippet> seedSnippets(Clock& clock);

// Looks up an environment variable, as UTF-8; empty when unset.
using EnvLookup = std::function<std::string(const char*)>;
std::string systemEnv(const char* name);

// The platform's rule for the user's configuration folder, with `folder` and `file` joined to it
// by the platform's separator; fails with the platform's reason when the folder is unknown. On
// Linux the folder is $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config; on Windows
// it is %AppData%. Both live in the platform's own file (user_folder_<platform>.cpp).
[[nodiscard]] Result<std::string> configDataPath(const EnvLookup& env, std::string_view folder,
                                                 std::string_view file);

// Full path of the data file's default place: <configuration folder>/orvask/snippets.json.
[[nodiscard]] Result<std::string> DefaultDataPath(const EnvLookup& env = systemEnv);

// Tags as they are kept: each trimmed, blank ones and repeats (compared by foldForComparison)
// dropped, the first spelling of each kept, in first-typed order.
void repairTags(std::vector<std::string>& tags);
// A record's tags and reading as they are kept: the tags repaired, the reading trimmed.
void repairTagsAndReading(Snippet& s);
// The environment variable that names the data file outright, over the location file: for a
// portable copy on a stick, and for tests.
inline constexpr const char* kDataFileVariable = "ORVASK_DATA_FILE";
// The location file: <configuration folder>/orvask/location, one line naming the data file
// when the user has moved it (a synced folder, another drive). It stays on this machine even
// when the data file sits in a folder shared with another.
[[nodiscard]] Result<std::string> LocationFilePath(const EnvLookup& env = systemEnv);
// Where the data file is: kDataFileVariable when set; else the place the location file names;
// else DefaultDataPath. A location file that is missing or blank means the default place; one
// that cannot be read, or that names no absolute path, is an error (the collection is
// elsewhere, and opening an empty one in its stead would hide it).
[[nodiscard]] Result<std::string> DataFilePath(FileSystem& fs, const EnvLookup& env = systemEnv);
// Writes the location file (its folder made when missing) so that it names `dataFile`, the
// durable way: a temporary file, flushed, renamed over it. An empty `dataFile` goes back to
// the default place.
[[nodiscard]] Status WriteLocation(FileSystem& fs, const std::string& dataFile,
                                   const EnvLookup& env = systemEnv);
// Whether `path` is absolute by the platform's rule.
bool isAbsolutePath(std::string_view path);

// The records of a list by id, as one open-addressed table of (hash, position) made once for the
// whole list rather than a map of one allocated node per id: with a hundred thousand records each
// node and each id's text is a cache miss of its own. A probe reads a record's id only where the
// two hashes agree. The list is given to each call and must not change its ids meanwhile.
class IdPositions {
 public:
  // Room for `count` ids.
  explicit IdPositions(std::size_t count);
  // Notes `list[at]`'s id; false (and nothing noted) when an earlier one has the same id.
  bool add(std::span<const Snippet> list, std::size_t at);
  // Where the first record noted with `id` stands.
  std::optional<std::size_t> find(std::span<const Snippet> list, std::string_view id) const;

 private:
  static constexpr std::size_t kFree = static_cast<std::size_t>(-1);
  struct Slot {
    std::size_t hash = 0;
    std::size_t at = kFree;
  };
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// Repairs loaded records in place: fresh ids for blank or repeated ones, missing timestamps,
// negative counts, tags and reading as repairTagsAndReading keeps them; then sorts stably by
// Order and renumbers from 0.
void normalizeSnippets(std::vector<Snippet>& list, Clock& clock, RandomSource& random);

// Sorts stably by Order.
void sortByOrder(std::vector<Snippet>& list);

// An independent copy sorted stably by Order.
std::vector<Snippet> cloneAndSortByOrder(const std::vector<Snippet>& list);

}  // namespace orvask
