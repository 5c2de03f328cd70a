// One table of conflict-copy names. Each engine names the copy from the data file's stem and
// extension ("snippets", ".json"); the rule sees only the part between them.
#include "store/conflicts.hpp"

#include <algorithm>
#include <array>

#include "store/backups.hpp"
#include "store/temp_files.hpp"

namespace orvask {

namespace {

bool allOf(std::string_view s, bool (*pred)(char)) {
  return !s.empty() && std::ranges::all_of(s, pred);
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpperAlnum(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z'); }
// A Windows computer name: letters, digits and hyphens.
bool isHostChar(char c) {
  return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// " (<inner>)" with `inner` between the brackets.
std::optional<std::string_view> bracketed(std::string_view mid) {
  if (!mid.starts_with(" (") || !mid.ends_with(")") || mid.size() < 3) return std::nullopt;
  return mid.substr(2, mid.size() - 3);
}

// " (Name's conflicted copy 2027-01-03)", also in the Japanese form "競合コピー".
bool dropbox(std::string_view mid) {
  auto in = bracketed(mid);
  return in && (in->find("conflicted copy") != std::string_view::npos ||
                in->find("競合コピー") != std::string_view::npos);
}
// " (conflicted copy 2027-01-03 101530)", as the Nextcloud and ownCloud clients write it.
bool nextcloud(std::string_view mid) {
  auto in = bracketed(mid);
  if (!in || !in->starts_with("conflicted copy ")) return false;
  const std::string_view when = in->substr(16);
  if (when.size() != 17) return false;
  for (std::size_t i = 0; i < when.size(); ++i) {
    const bool sep = i == 4 || i == 7 || i == 10;
    if (sep ? when[i] != (i == 10 ? ' ' : '-') : !isDigit(when[i])) return false;
  }
  return true;
}
// " (1)", the number any engine puts on a second file of one name.
bool numbered(std::string_view mid) {
  auto in = bracketed(mid);
  return in && in->size() <= 4 && allOf(*in, isDigit);
}
// "-OFFICE-PC": the computer that lost the race.
bool onedrive(std::string_view mid) {
  return mid.size() >= 2 && mid.size() <= 16 && mid.front() == '-' &&
         allOf(mid.substr(1), isHostChar) && mid.back() != '-';
}
// ".sync-conflict-20270103-101530-ABCDEFG": date, time and the device's short id.
bool syncthing(std::string_view mid) {
  constexpr std::string_view kHead = ".sync-conflict-";
  if (!mid.starts_with(kHead)) return false;
  const std::string_view rest = mid.substr(kHead.size());
  if (rest.size() != 8 + 1 + 6 + 1 + 7 || rest[8] != '-' || rest[15] != '-') return false;
  return allOf(rest.substr(0, 8), isDigit) && allOf(rest.substr(9, 6), isDigit) &&
         allOf(rest.substr(16), isUpperAlnum);
}

struct Engine {
  std::string_view name;
  bool (*matches)(std::string_view mid);
};
// Nextcloud before Dropbox: its names would also pass Dropbox's looser rule.
constexpr std::array<Engine, 5> kEngines{{
    {"Nextcloud", nextcloud},
    {"Dropbox", dropbox},
    {"OneDrive", onedrive},
    {"Google Drive", numbered},
    {"Syncthing", syncthing},
}};

}  // namespace

std::optional<std::string_view> conflictEngineOf(std::string_view dataFileName,
                                                 std::string_view name) {
  const std::size_t dot = dataFileName.rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0
                                    ? dataFileName
                                    : dataFileName.substr(0, dot);
  const std::string_view ext = stem.size() == dataFileName.size()
                                   ? std::string_view()
                                   : dataFileName.substr(stem.size());
  if (stem.empty() || name.size() <= dataFileName.size()) return std::nullopt;
  if (!name.starts_with(stem) || !name.ends_with(ext)) return std::nullopt;
  // A backup's name has the shape of a computer's; backups live in their own folder, but a copy
  // of one dropped here is still no conflict.
  if (isBackupName(name)) return std::nullopt;
  const std::string_view mid = name.substr(stem.size(), name.size() - stem.size() - ext.size());
  for (const Engine& e : kEngines) {
    if (e.matches(mid)) return e.name;
  }
  return std::nullopt;
}

Result<std::vector<ConflictCopy>> findConflictCopies(FileSystem& fs,
                                                     const std::string& dataFile) {
  auto target = fs.resolveLink(dataFile);
  if (!target) return std::unexpected(std::move(target.error()));
  std::string folder = folderOf(*target);
  const std::string own = baseNameOf(*target);
  auto names = fs.listDir(folder.empty() ? "." : folder);
  if (!names) return std::unexpected(std::move(names.error()));
  std::vector<ConflictCopy> out;
  for (std::string& n : *names) {
    auto engine = conflictEngineOf(own, n);
    if (!engine) continue;
    std::string path = folder.empty() ? n : folder + "/" + n;
    auto id = fs.identify(path);
    if (!id || !id->regular) continue;  // a folder of that name is no copy
    out.push_back(ConflictCopy{std::move(n), std::move(path), std::string(*engine)});
  }
  std::ranges::sort(out, {}, &ConflictCopy::name);
  return out;
}

}  // namespace orvask
