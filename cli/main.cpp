// orvask-cli: checks a snippet file, prints it in the document form, or shows the data file's place.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.hpp"
#include "store/snippet_json.hpp"

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  orvask-cli check [--print] FILE   read FILE as a snippet document\n"
    "  orvask-cli path                   print the data file's path\n";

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
  auto records = orvask::parseSnippetsJSON(*data);
  if (!records) {
    std::cerr << "JSON形式が正しくありません: " << records.error().message() << '\n';
    return 1;
  }
  if (print) {
    const std::string text = orvask::encodeDocument(
        orvask::DataFile{.Version = 1, .ExportedAt = {}, .Snippets = std::move(*records)});
    std::fwrite(text.data(), 1, text.size(), stdout);
  } else {
    std::cout << records->size() << "件の定型文を読み込めます\n";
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view cmd = argv[1];
  std::vector<std::string_view> rest(argv + 2, argv + argc);
  if (cmd == "check") return check(rest);
  if (cmd == "path" && rest.empty()) return path();
  return usage();
}
