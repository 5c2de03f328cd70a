// Temporary folders and whole-file helpers for tests.
#include "store/testing/temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace orvask::testing {

namespace {

// Paths are UTF-8 everywhere in the store; a narrow path would be read in the code page on
// Windows.
std::filesystem::path u8(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

std::string fromU8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

TempDir::TempDir() {
  // $TMPDIR or /tmp on POSIX systems, the user's temporary folder on Windows.
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device random;
  constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "orvask-test-";
    for (int i = 0; i < 8; ++i) name.push_back(kAlphabet[random() % kAlphabet.size()]);
    std::error_code ec;
    if (std::filesystem::create_directory(base / name, ec)) {
      std::filesystem::permissions(base / name, std::filesystem::perms::owner_all, ec);
      path_ = fromU8(base / name);
      return;
    }
  }
  throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Tests may leave read-only folders behind; open them up so removal succeeds.
  constexpr auto kOpen = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  for (auto it = fs::recursive_directory_iterator(u8(path_), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored)) fs::permissions(it->path(), kOpen, ignored);
  }
  fs::permissions(u8(path_), kOpen, ec);
  fs::remove_all(u8(path_), ec);
}

std::string readFile(const std::string& path) {
  std::ifstream in(u8(path), std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(u8(path), std::ios::binary | std::ios::trunc);
  out << data;
}

std::vector<std::string> filesWithPrefix(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(u8(dir), ec)) {
    const std::string name = fromU8(e.path().filename());
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

}  // namespace orvask::testing
