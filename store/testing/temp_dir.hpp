// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <string>
#include <vector>

namespace orvask::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole-file helpers for assertions; readFile gives "<missing>" when there is no file.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
// Names in `dir` that start with `prefix`.
std::vector<std::string> filesWithPrefix(const std::string& dir, const std::string& prefix);

}  // namespace orvask::testing
