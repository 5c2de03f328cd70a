// Writing, pruning, listing and reading the backups of the collection.
#include "store/backups.hpp"

#include <algorithm>
#include <new>

#include "store/records.hpp"
#include "store/snippet_json.hpp"
#include "store/temp_files.hpp"

namespace orvask {

std::chrono::seconds Clock::utcOffset(std::chrono::system_clock::time_point t) {
  return localUtcOffset(t);
}

namespace {

constexpr std::string_view kPrefix = "snippets-";
constexpr std::string_view kSuffix = ".json";
// "YYYYMMDD-HHMMSS-mmm"
constexpr std::size_t kStampLength = 19;

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (!out.empty()) out.push_back('/');
  out.append(name);
  return out;
}

// The name of a backup taken at `t`, or "" when its year has more than four digits.
std::string nameFor(BackupTime t) {
  using namespace std::chrono;
  const year_month_day ymd{floor<days>(t)};
  if (ymd.year() < year(0) || ymd.year() > year(9999)) return {};
  return std::string(kPrefix) + formatTime(t, TimeForm::Milliseconds) + std::string(kSuffix);
}

int digits(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

}  // namespace

std::string backupFolderFor(const std::string& dataFile) {
  return join(folderOf(dataFile), "backups");
}

Result<std::string> backupFolderOf(FileSystem& fs, const std::string& dataPath) {
  auto target = fs.resolveLink(dataPath);
  if (!target) return std::unexpected(std::move(target.error()));
  return backupFolderFor(*target);
}

bool isBackupName(std::string_view name) {
  if (name.size() != kPrefix.size() + kStampLength + kSuffix.size()) return false;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  const std::string_view stamp = name.substr(kPrefix.size(), kStampLength);
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const bool dash = i == 8 || i == 15;
    if (dash ? stamp[i] != '-' : (stamp[i] < '0' || stamp[i] > '9')) return false;
  }
  // A name that is no real instant would not sort with the others.
  using namespace std::chrono;
  const year_month_day ymd{year(digits(stamp, 0, 4)), month(digits(stamp, 4, 2)),
                           day(digits(stamp, 6, 2))};
  return ymd.ok() && digits(stamp, 9, 2) < 24 && digits(stamp, 11, 2) < 60 &&
         digits(stamp, 13, 2) < 60;
}

BackupTime backupTime(std::string_view name) {
  using namespace std::chrono;
  const std::string_view s = name.substr(kPrefix.size(), kStampLength);
  const sys_days d{year(digits(s, 0, 4)) / month(digits(s, 4, 2)) / day(digits(s, 6, 2))};
  return BackupTime{d} + hours(digits(s, 9, 2)) + minutes(digits(s, 11, 2)) +
         seconds(digits(s, 13, 2)) + milliseconds(digits(s, 16, 3));
}

std::string localDay(Clock& clock, std::chrono::system_clock::time_point t) {
  return formatTime(t + clock.utcOffset(t), TimeForm::Day);
}

std::string localDay(Clock& clock, BackupTime t) {
  using namespace std::chrono;
  // The clock's own time type may hold less (nanoseconds reach only the years 1677 to 2262).
  // A day away from its edges keeps the local offset from crossing them.
  constexpr auto kMargin = days(1);
  const auto lowest = floor<milliseconds>(system_clock::time_point::min()) + kMargin;
  const auto highest = floor<milliseconds>(system_clock::time_point::max()) - kMargin;
  if (t < lowest || t > highest) return {};
  return localDay(clock, system_clock::time_point(t));
}

Result<std::vector<std::string>> backupNames(FileSystem& fs, const std::string& folder) {
  auto entries = fs.listDir(folder);
  if (!entries) {
    if (entries.error().isNotFound()) return std::vector<std::string>{};
    return std::unexpected(std::move(entries.error()));
  }
  std::vector<std::string> names;
  for (std::string& e : *entries) {
    if (isBackupName(e)) names.push_back(std::move(e));
  }
  // The names hold the time with fixed widths, so text order is time order.
  std::ranges::sort(names, std::greater<>());
  return names;
}

Result<std::string> writeBackup(FileSystem& fs, Clock& clock, const std::string& folder,
                                const std::vector<Snippet>& records) {
  if (auto s = fs.makeDirs(folder, 0755); !s) return std::unexpected(std::move(s.error()));
  auto existing = backupNames(fs, folder);
  if (!existing) return std::unexpected(std::move(existing.error()));
  const auto now = clock.now();
  std::string name = nameFor(std::chrono::floor<std::chrono::milliseconds>(now));
  if (!existing->empty() && name <= existing->front()) {
    name = nameFor(backupTime(existing->front()) + std::chrono::milliseconds(1));
  }
  if (name.empty()) {
    return std::unexpected(Error(existing->empty()
                                     ? "the clock is past the year 9999"
                                     : "no backup name sorts after " + existing->front()));
  }

  std::string text;
  try {
    text = encodeDocument(1, formatTimestamp(now), records);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error("out of memory"));
  }
  // What a writer killed half way left here is no backup (its name says so) and goes now.
  removeStaleTemps(fs, folder, kPrefix, ".tmp");
  auto tmp = LockedTemp::create(fs, folder, kPrefix, ".tmp");
  if (!tmp) return std::unexpected(std::move(tmp.error()));
  Status s = fs.write(tmp->handle(), text);
  if (s) s = fs.sync(tmp->handle());
  if (!s) (void)fs.close(tmp->handle());
  if (s) s = fs.close(tmp->handle());
  const std::string path = join(folder, name);
  if (s) s = fs.rename(tmp->path(), path);
  if (!s) {
    (void)fs.remove(tmp->path());
    return std::unexpected(std::move(s.error()));
  }
  // Pruning waits for the new backup to be on the disk: a crash before that must not leave
  // fewer backups than there were.
  if (s = fs.syncDir(folder); !s) return std::unexpected(std::move(s.error()));
  // The new name sorts after every other, so it heads the list and is never pruned.
  existing->insert(existing->begin(), name);
  // Oldest first, so that pruning cut short still leaves the newest ones, without gaps.
  for (std::size_t i = existing->size(); i > kKeptBackups; --i) {
    if ((*existing)[i - 1] != name) (void)fs.remove(join(folder, (*existing)[i - 1]));
  }
  return name;
}

std::vector<BackupInfo> readableBackups(FileSystem& fs, const std::string& folder) {
  std::vector<BackupInfo> out;
  auto names = backupNames(fs, folder);
  if (!names) return out;
  for (const std::string& name : *names) {
    try {
      auto data = fs.readFile(join(folder, name));
      if (!data) continue;
      auto records = parseSnippetsJSON(*data);
      if (!records) continue;
      out.push_back(BackupInfo{.name = name,
                               .takenAt = formatTimestamp(backupTime(name)),
                               .count = static_cast<std::int64_t>(records->size())});
    } catch (const std::bad_alloc&) {
      continue;  // too large to hold is as good as unreadable here
    }
  }
  return out;
}

Result<std::vector<Snippet>> readBackup(FileSystem& fs, Clock& clock, RandomSource& random,
                                        const std::string& folder, std::string_view name) {
  if (!isBackupName(name)) return fail("バックアップが見つかりません: " + echoed(name));
  try {
    auto data = fs.readFile(join(folder, name));
    if (!data) {
      if (data.error().isNotFound()) return fail("バックアップが見つかりません: " + echoed(name));
      return failWrap("バックアップの読み込みに失敗しました: ", std::move(data.error()));
    }
    auto records = parseSnippetsJSON(*data);
    if (!records)
      return failWrap("バックアップの読み込みに失敗しました: ", std::move(records.error()));
    normalizeSnippets(*records, clock, random);
    return records;
  } catch (const std::bad_alloc&) {
    return failWrap("バックアップの読み込みに失敗しました: ", Error("out of memory"));
  }
}

}  // namespace orvask
