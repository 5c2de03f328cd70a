// orvask-cli: checks a snippet file, prints it in the document form, shows the data file's place,
// exports the collection, lists the backups beside the data file or restores one.
#include <algorithm>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/console.hpp"
#include "cli/show.hpp"
#include "store/backups.hpp"
#include "store/conflicts.hpp"
#include "store/import_export.hpp"
#include "store/records.hpp"
#include "store/snippet_json.hpp"
#include "store/store.hpp"
#include "base/unicode.hpp"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  orvask-cli check [--print] FILE   read FILE as a snippet document\n"
    "  orvask-cli path                   print the data file's path\n"
    "  orvask-cli export [--tag NAME] FILE\n"
    "                                    write the collection (or the snippets tagged NAME)\n"
    "                                    to FILE as an export\n"
    "  orvask-cli show                   bring the open Orvask window to the front\n"
    "  orvask-cli backups                list the backups of the collection, newest first\n"
    "  orvask-cli restore [--allow-empty] FILE\n"
    "                                    make FILE (a backup or an export) the collection;\n"
    "                                    a FILE without records only with --allow-empty\n"
    "  orvask-cli conflicts              list the sync engines' conflict copies of the data file\n"
    "  orvask-cli merge FILE             merge the conflict copy FILE into the collection\n";

using orvask::cli::writeErr;
using orvask::cli::writeOut;

int usage() {
  writeErr(kUsage);
  return 2;
}

// The tags of `records` with their counts, in the order of first use, one spelling each:
// "タグ: 社内 (1), Slack (2)"; "" when no record has a tag.
std::string tagSummary(const std::vector<orvask::Snippet>& records) {
  std::vector<std::pair<std::string, std::size_t>> tags;
  std::unordered_map<std::string, std::size_t> at;
  for (const orvask::Snippet& s : records) {
    std::vector<std::string> own = s.Tags;
    orvask::repairTags(own);
    for (const std::string& t : own) {
      const auto [it, added] = at.try_emplace(orvask::foldForComparison(t), tags.size());
      if (added) tags.emplace_back(t, 0);
      ++tags[it->second].second;
    }
  }
  if (tags.empty()) return "";
  std::string out = "タグ: ";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i != 0) out += ", ";
    out += tags[i].first + " (" + std::to_string(tags[i].second) + ")";
  }
  return out + "\n";
}

int check(const std::vector<std::string>& args) {
  bool print = false;
  std::string file;
  for (const std::string& a : args) {
    if (a == "--print") {
      print = true;
    } else if (file.empty() && !a.empty()) {
      file = a;
    } else {
      return usage();
    }
  }
  if (file.empty()) return usage();
  auto data = orvask::systemFileSystem().readFile(file);
  if (!data) {
    writeErr("ファイルを読み込めません: " + data.error().message() + "\n");
    return 2;
  }
  try {
    auto records = orvask::parseSnippetsJSON(*data);
    if (!records) {
      writeErr("JSON形式が正しくありません: " + records.error().message() + "\n");
      return 1;
    }
    *data = std::string();
    if (print) {
      writeOut(orvask::encodeDocument(1, {}, *records));
    } else {
      writeOut(std::to_string(records->size()) + "件の定型文を読み込めます\n" +
               tagSummary(*records));
    }
  } catch (const std::bad_alloc&) {
    // Too large to hold: as good as unreadable here.
    writeErr("ファイルを読み込めません: out of memory\n");
    return 2;
  }
  return orvask::cli::flushOut() ? 0 : 1;
}

int path() {
  auto p = orvask::DataFilePath(orvask::systemFileSystem());
  if (!p) {
    writeErr(p.error().message() + "\n");
    return 1;
  }
  writeOut(*p + "\n");
  return 0;
}

// Exports the data file's collection as the application would, but never opens a Store: that
// would seed a missing data file and rewrite it, and a backup must leave it alone.
int exportTo(const std::vector<std::string>& args) {
  std::string file;
  std::optional<std::string> tag;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--tag" && !tag && i + 1 < args.size()) {
      tag = args[++i];
      if (orvask::trimSpace(*tag).empty()) return usage();
    } else if (file.empty() && !args[i].empty()) {
      file = args[i];
    } else {
      return usage();
    }
  }
  if (file.empty()) return usage();
  auto dataPath = orvask::DataFilePath(orvask::systemFileSystem());
  if (!dataPath) {
    writeErr(dataPath.error().message() + "\n");
    return 2;
  }
  orvask::FileSystem& fs = orvask::systemFileSystem();
  // Refused before anything is read: the data file itself (by any path or link), and a target
  // that is no regular file.
  auto target = orvask::exportTarget(fs, file, *dataPath);
  if (!target) {
    writeErr(target.error().message() + "\n");
    return 2;
  }
  auto records = orvask::readCollection(fs, *dataPath);
  if (!records) {
    const std::string& why = records.error().message();
    // A missing file is no first start here: nothing is seeded, so it is a failed read.
    if (records.error().isNotFound()) {
      writeErr(std::string(orvask::kDataReadFailed) + why + "\n");
      return 2;
    }
    writeErr(why + "\n");
    return why.starts_with(orvask::kDataParseFailed) ? 1 : 2;
  }
  try {
    // The same repair as opening the store, so the export holds what the application would show.
    orvask::normalizeSnippets(*records, orvask::systemClock(), orvask::systemRandom());
  } catch (const std::bad_alloc&) {
    writeErr(std::string(orvask::kDataReadFailed) + "out of memory\n");
    return 2;
  }
  if (tag) {
    // Compared as the application compares tags; the records keep their places in the order.
    const std::string key = orvask::foldForComparison(orvask::trimSpace(*tag));
    std::erase_if(*records, [&](const orvask::Snippet& s) {
      return std::ranges::none_of(
          s.Tags, [&](const std::string& t) { return orvask::foldForComparison(t) == key; });
    });
    // An export of nothing is most likely a misspelt tag: no file is written.
    if (records->empty()) {
      writeErr("タグ「" + *tag + "」の定型文はありません\n");
      return 1;
    }
  }
  auto count = orvask::writeExportFile(fs, orvask::systemClock(), *target, std::move(*records));
  if (!count) {
    writeErr(count.error().message() + "\n");
    return 2;
  }
  writeOut(std::to_string(*count) + "件の定型文をエクスポートしました\n");
  return orvask::cli::flushOut() ? 0 : 1;
}

// Lists the backups that read, newest first: name, time (UTC) and count, one a line.
int backups() {
  auto dataPath = orvask::DataFilePath(orvask::systemFileSystem());
  if (!dataPath) {
    writeErr(dataPath.error().message() + "\n");
    return 2;
  }
  orvask::FileSystem& fs = orvask::systemFileSystem();
  auto found = orvask::backupFolderOf(fs, *dataPath);
  if (!found) {
    writeErr(found.error().message() + "\n");
    return 2;
  }
  const std::string& folder = *found;
  const auto list = orvask::readableBackups(fs, folder);
  if (list.empty()) {
    writeOut("バックアップはありません (" + folder + ")\n");
  }
  for (const auto& b : list) {
    writeOut(b.name + "\t" + b.takenAt + "\t" + std::to_string(b.count) + "件\n");
  }
  return orvask::cli::flushOut() ? 0 : 1;
}

// Restores FILE into the data file under the data file's lock: the current collection is backed
// up first, or kept under a new name when it does not read. Meant for when the application is
// closed; open windows would read the restored file on their next look. A file without records
// (blank, empty, or a document that holds none) would empty the collection, which is seldom what
// was meant: it is refused unless asked for with --allow-empty.
int restore(const std::vector<std::string>& args) {
  bool allowEmpty = false;
  std::string file;
  for (const std::string& a : args) {
    if (a == "--allow-empty" && !allowEmpty) {
      allowEmpty = true;
    } else if (file.empty() && !a.empty()) {
      file = a;
    } else {
      return usage();
    }
  }
  if (file.empty()) return usage();
  auto dataPath = orvask::DataFilePath(orvask::systemFileSystem());
  if (!dataPath) {
    writeErr(dataPath.error().message() + "\n");
    return 2;
  }
  orvask::FileSystem& fs = orvask::systemFileSystem();
  auto data = fs.readFile(file);
  if (!data) {
    writeErr("ファイルを読み込めません: " + data.error().message() + "\n");
    return 2;
  }
  auto records = orvask::parseSnippetsJSON(*data);
  if (!records) {
    writeErr("JSON形式が正しくありません: " + records.error().message() + "\n");
    return 1;
  }
  data = std::string();
  if (records->empty() && !allowEmpty) {
    writeErr(
        "復元するファイルに定型文がありません（空の一覧にするには --allow-empty "
        "を付けてください）: " +
        orvask::echoed(file) + "\n");
    return 1;
  }
  orvask::normalizeSnippets(*records, orvask::systemClock(), orvask::systemRandom());
  auto store = orvask::Store::OpenReplacing(*dataPath, std::move(*records));
  if (!store) {
    writeErr(store.error().message() + "\n");
    return 2;
  }
  if (auto warning = (*store)->TakeBackupWarning()) writeErr(*warning + "\n");
  writeOut(std::to_string((*store)->List().size()) + "件の定型文を復元しました\n");
  return orvask::cli::flushOut() ? 0 : 1;
}

// Lists the conflict copies beside the data file: name, engine and path, one a line.
int conflicts() {
  auto dataPath = orvask::DataFilePath(orvask::systemFileSystem());
  if (!dataPath) {
    writeErr(dataPath.error().message() + "\n");
    return 2;
  }
  auto found = orvask::findConflictCopies(orvask::systemFileSystem(), *dataPath);
  if (!found) {
    writeErr("データファイルのフォルダーを読めません: " + found.error().message() + "\n");
    return 2;
  }
  if (found->empty()) writeOut("競合ファイルはありません\n");
  for (const auto& c : *found) writeOut(c.name + "\t" + c.engine + "\t" + c.path + "\n");
  return orvask::cli::flushOut() ? 0 : 1;
}

std::string mergeSummary(const orvask::MergeCounts& c) {
  return "追加 " + std::to_string(c.Added) + "件、更新 " + std::to_string(c.Updated) +
         "件、削除 " + std::to_string(c.Deleted) + "件、競合 " + std::to_string(c.Conflicts) +
         "件（合計 " + std::to_string(c.Total) + "件）";
}

// Merges FILE into the collection under the data file's lock, as the application's merge does:
// a backup first (the merge is refused without one), one save, the copy moved into the backups
// folder. Meant for when the application is closed; open windows read the merged file on their
// next look. A missing data file is no first start here: there is nothing to merge into.
int merge(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty()) return usage();
  auto dataPath = orvask::DataFilePath(orvask::systemFileSystem());
  if (!dataPath) {
    writeErr(dataPath.error().message() + "\n");
    return 2;
  }
  orvask::FileSystem& fs = orvask::systemFileSystem();
  if (auto there = fs.identify(*dataPath); !there) {
    writeErr(std::string(orvask::kDataReadFailed) + there.error().message() + "\n");
    return 2;
  }
  auto store = orvask::Store::NewStore(*dataPath);
  if (!store) {
    writeErr(store.error().message() + "\n");
    return 2;
  }
  auto merged = (*store)->MergeFile(args[0]);
  if (!merged) {
    writeErr(merged.error().message() + "\n");
    return merged.error().message().starts_with(orvask::kMergeReadFailed) ? 1 : 2;
  }
  writeOut("統合しました: " + mergeSummary(merged->Counts) + "\n");
  writeOut("元に戻すバックアップ: " + merged->Backup + "\n");
  if (merged->MovedTo.empty()) {
    writeErr("競合ファイルをバックアップフォルダーへ移せませんでした: " + orvask::echoed(args[0]) +
             "\n");
  } else {
    writeOut("競合ファイルの移動先: " + merged->MovedTo + "\n");
  }
  return orvask::cli::flushOut() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  orvask::cli::prepareStandardStreams();
  try {
    std::vector<std::string> rest = orvask::cli::arguments(argc, argv);
    if (rest.empty()) return usage();
    const std::string cmd = std::move(rest.front());
    rest.erase(rest.begin());
    if (cmd == "check") return check(rest);
    if (cmd == "path" && rest.empty()) return path();
    if (cmd == "export") return exportTo(rest);
    if (cmd == "show" && rest.empty()) return orvask::cli::showRunningWindow();
    if (cmd == "backups" && rest.empty()) return backups();
    if (cmd == "restore") return restore(rest);
    if (cmd == "conflicts" && rest.empty()) return conflicts();
    if (cmd == "merge") return merge(rest);
  } catch (const std::bad_alloc&) {
    // The commands answer for their large inputs; this only keeps any other shortage an error.
    orvask::cli::writeErr("out of memory\n");
    return 2;
  }
  return usage();
}
