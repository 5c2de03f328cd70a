// orvask-cli: checks a snippet file, prints it in the document form, shows the data file's place,
// exports the collection, lists the backups beside the data file or restores one.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "store/backups.hpp"
#include "store/import_export.hpp"
#include "store/records.hpp"
#include "store/snippet_json.hpp"
#include "store/store.hpp"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  orvask-cli check [--print] FILE   read FILE as a snippet document\n"
    "  orvask-cli path                   print the data file's path\n"
    "  orvask-cli export FILE            write the collection to FILE as an export\n"
    "  orvask-cli backups                list the backups of the collection, newest first\n"
    "  orvask-cli restore FILE           make FILE (a backup or an export) the collection\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int check(const std::vector<std::string_view>& args) {
  bool print = false;
  std::string file;
  for (std::string_view a : args) {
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
    std::cerr << "ファイルを読み込めません: " << data.error().message() << '\n';
    return 2;
  }
  try {
    auto records = orvask::parseSnippetsJSON(*data);
    if (!records) {
      std::cerr << "JSON形式が正しくありません: " << records.error().message() << '\n';
      return 1;
    }
    *data = std::string();
    if (print) {
      const std::string text = orvask::encodeDocument(1, {}, *records);
      std::fwrite(text.data(), 1, text.size(), stdout);
    } else {
      std::cout << records->size() << "件の定型文を読み込めます\n";
    }
  } catch (const std::bad_alloc&) {
    // Too large to hold: as good as unreadable here.
    std::cerr << "ファイルを読み込めません: out of memory\n";
    return 2;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int path() {
  auto p = orvask::DefaultDataPath();
  if (!p) {
    std::cerr << p.error().message() << '\n';
    return 1;
  }
  std::cout << *p << '\n';
  return 0;
}

// Exports the data file's collection as the application would, but never opens a Store: that
// would seed a missing data file and rewrite it, and a backup must leave it alone.
int exportTo(const std::vector<std::string_view>& args) {
  if (args.size() != 1 || args[0].empty()) return usage();
  const std::string file(args[0]);
  auto dataPath = orvask::DefaultDataPath();
  if (!dataPath) {
    std::cerr << dataPath.error().message() << '\n';
    return 2;
  }
  orvask::FileSystem& fs = orvask::systemFileSystem();
  // Refused before anything is read: the data file itself (by any path or link), and a target
  // that is no regular file.
  auto target = orvask::exportTarget(fs, file, *dataPath);
  if (!target) {
    std::cerr << target.error().message() << '\n';
    return 2;
  }
  auto data = fs.readFile(*dataPath);
  if (!data) {
    std::cerr << "データファイルの読み込みに失敗しました: " << data.error().message() << '\n';
    return 2;
  }
  std::vector<orvask::Snippet> records;
  try {
    auto parsed = orvask::parseSnippetsJSON(*data);
    if (!parsed) {
      std::cerr << "JSONの解析に失敗しました: " << parsed.error().message() << '\n';
      return 1;
    }
    data = std::string();  // the bytes are not needed any more
    records = std::move(*parsed);
    // The same repair as opening the store, so the export holds what the application would show.
    orvask::normalizeSnippets(records, orvask::systemClock(), orvask::systemRandom());
  } catch (const std::bad_alloc&) {
    std::cerr << "データファイルの読み込みに失敗しました: out of memory\n";
    return 2;
  }
  auto count = orvask::writeExportFile(fs, orvask::systemClock(), *target, std::move(records));
  if (!count) {
    std::cerr << count.error().message() << '\n';
    return 2;
  }
  std::cout << *count << "件の定型文をエクスポートしました\n";
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Lists the backups that read, newest first: name, time (UTC) and count, one a line.
int backups() {
  auto dataPath = orvask::DefaultDataPath();
  if (!dataPath) {
    std::cerr << dataPath.error().message() << '\n';
    return 2;
  }
  orvask::FileSystem& fs = orvask::systemFileSystem();
  auto target = fs.resolveLink(*dataPath);
  if (!target) {
    std::cerr << target.error().message() << '\n';
    return 2;
  }
  const std::string folder = orvask::backupFolderFor(*target);
  const auto list = orvask::readableBackups(fs, folder);
  if (list.empty()) {
    std::cout << "バックアップはありません (" << folder << ")\n";
  }
  for (const auto& b : list) {
    std::cout << b.name << '\t' << b.takenAt << '\t' << b.count << "件\n";
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Restores FILE into the data file under the data file's lock: the current collection is backed
// up first, or kept under a new name when it does not read. Meant for when the application is
// closed; open windows would read the restored file on their next look.
int restore(const std::vector<std::string_view>& args) {
  if (args.size() != 1 || args[0].empty()) return usage();
  const std::string file(args[0]);
  auto dataPath = orvask::DefaultDataPath();
  if (!dataPath) {
    std::cerr << dataPath.error().message() << '\n';
    return 2;
  }
  orvask::FileSystem& fs = orvask::systemFileSystem();
  auto data = fs.readFile(file);
  if (!data) {
    std::cerr << "ファイルを読み込めません: " << data.error().message() << '\n';
    return 2;
  }
  auto records = orvask::parseSnippetsJSON(*data);
  if (!records) {
    std::cerr << "JSON形式が正しくありません: " << records.error().message() << '\n';
    return 1;
  }
  data = std::string();
  orvask::normalizeSnippets(*records, orvask::systemClock(), orvask::systemRandom());
  auto store = orvask::Store::OpenReplacing(*dataPath, std::move(*records));
  if (!store) {
    std::cerr << store.error().message() << '\n';
    return 2;
  }
  if (auto warning = (*store)->TakeBackupWarning()) std::cerr << *warning << '\n';
  std::cout << (*store)->List().size() << "件の定型文を復元しました\n";
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  try {
    const std::string_view cmd = argv[1];
    std::vector<std::string_view> rest(argv + 2, argv + argc);
    if (cmd == "check") return check(rest);
    if (cmd == "path" && rest.empty()) return path();
    if (cmd == "export") return exportTo(rest);
    if (cmd == "backups" && rest.empty()) return backups();
    if (cmd == "restore") return restore(rest);
  } catch (const std::bad_alloc&) {
    // The commands answer for their large inputs; this only keeps any other shortage an error.
    std::cerr << "out of memory\n";
    return 2;
  }
  return usage();
}
