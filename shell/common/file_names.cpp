// Extension and request path rules that every shell shares.
#include "shell/common/file_names.hpp"

namespace orvask {

std::string filterExtension(std::string_view pattern) {
  if (pattern.size() < 3 || pattern.substr(0, 2) != "*.") return "";
  const std::string_view ext = pattern.substr(2);
  for (char c : ext) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '.' || c == '/' || c == ';' ||
        c == ' ') {
      return "";
    }
  }
  return "." + std::string(ext);
}

std::string withDefaultExtension(std::string path, std::span<const FileFilter> filters) {
  if (filters.empty() || path.empty()) return path;
  const std::string ext = filterExtension(filters.front().pattern);
  if (ext.empty()) return path;
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name =
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.empty()) return path;
  // A dot after the first character starts an extension; a leading dot only marks a hidden file.
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0 && dot + 1 < name.size()) return path;
  if (dot + 1 == name.size() && dot > 0) path.pop_back();  // "backup." -> "backup.json"
  return path + ext;
}

std::string_view pagePathOf(std::string_view requestPath) {
  if (requestPath.empty() || requestPath == "/") return kDocumentPath;
  if (requestPath.front() == '/') requestPath.remove_prefix(1);
  return requestPath;
}

bool mayNavigateTo(std::string_view requestPath) {
  return pagePathOf(requestPath) == kDocumentPath;
}

}  // namespace orvask
