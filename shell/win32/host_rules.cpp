// The Windows window's rules for requests, navigations and its storage folder.
#include "shell/win32/host_rules.hpp"

#include "app/page_files.hpp"
#include "shell/common/file_names.hpp"

namespace orvask {

namespace {

// Answers the web view's requests from the embedded files and judges which URLs it may load or
// take messages from. pageResponse, mayNavigateToUrl and isPageUrl all rest on pageRequestPath,
// which checks the origin and cuts out the path; the first two then hand that path to the shared
// page-file rules. Refusals are built by the same helper as files, so they carry the same set of
// headers. Only PageRestarts keeps state from one call to the next.
constexpr std::string_view kTextType = "text/plain; charset=utf-8";

PageResponse withHeaders(int status, std::string_view reason, std::string_view type,
                         std::string_view body, std::string_view policy) {
  PageResponse r;
  r.status = status;
  r.reason = reason;
  r.body = body;
  r.headers = {
      {"Content-Type", std::string(type)},
      {"Content-Security-Policy", std::string(policy)},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
  };
  return r;
}

}  // namespace

std::string PageResponse::headerText() const {
  std::string out;
  for (const auto& [name, value] : headers) {
    if (!out.empty()) out += "\r\n";
    out += name;
    out += ": ";
    out += value;
  }
  return out;
}

bool pageRequestPath(std::string_view url, std::string_view& path) {
  // Compared as written: the web view hands over URLs in their normal form (lower-case scheme
  // and host, no default port), so any other spelling is another origin.
  if (!url.starts_with(kPageOrigin)) return false;
  // kPageOrigin ends without a slash, so the prefix alone would also match a longer host name or a
  // port. The next character has to end the host.
  std::string_view rest = url.substr(kPageOrigin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
    return false;  // "https://orvask.invalid.example/", "https://orvask.invalid:8443/"
  }
  path = rest.substr(0, rest.find_first_of("?#"));
  return true;
}

PageResponse pageResponse(std::span<const PageFile> files, std::string_view contentSecurityPolicy,
                          std::string_view method, std::string_view url) {
  // Checked before the URL, by exact spelling: a POST to a foreign origin gets 405, not 404.
  if (method != "GET" && method != "HEAD") {
    return withHeaders(405, "Method Not Allowed", kTextType, "method not allowed\n",
                       contentSecurityPolicy);
  }
  std::string_view path;
  const PageFile* file = nullptr;
  // A foreign origin leaves `file` null, so it ends in the same 404 as an unknown name.
  if (pageRequestPath(url, path)) file = findPageFile(files, pagePathOf(path));
  if (!file) return withHeaders(404, "Not Found", kTextType, "not found\n", contentSecurityPolicy);
  return withHeaders(200, "OK", file->mimeType, file->data, contentSecurityPolicy);
}

bool mayNavigateToUrl(std::string_view url) {
  std::string_view path;
  return pageRequestPath(url, path) && mayNavigateTo(path);
}

bool isPageUrl(std::string_view url) {
  std::string_view path;
  return pageRequestPath(url, path);
}

std::string webViewDataFolder(std::string_view roamingFolder, std::string_view executablePath) {
  const std::size_t cut = executablePath.find_last_of("\\/");
  std::string_view name =
      cut == std::string_view::npos ? executablePath : executablePath.substr(cut + 1);
  // A path that ends in a separator has no file name; without this the result would end in a bare
  // backslash.
  if (name.empty()) name = "orvask.exe";
  std::string folder(roamingFolder);
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder + "\\" + std::string(name);
}

std::string win32MenuLabel(std::string_view label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    if (c == '&') {
      out += "&&";
    } else if (c == '_' && i + 1 < label.size() && label[i + 1] == '_') {
      // Both underscores are used up here, so in "a___b" the third one is judged afresh and
      // becomes the mnemonic: "a_&b".
      out += '_';
      ++i;
    } else if (c == '_' && i + 1 < label.size()) {
      out += '&';
    } else {
      out += c;
    }
  }
  return out;
}

bool PageRestarts::shouldReload(std::chrono::steady_clock::time_point now) {
  // `last_` is the time of the last granted reload; refusals do not move it, so a page left down
  // may be reloaded once kSettled has passed since then.
  if (inARow_ > 0 && now - last_ >= kSettled) inARow_ = 0;
  if (inARow_ >= kMaxInARow) return false;
  ++inARow_;
  last_ = now;
  return true;
}

}  // namespace orvask
