// Error chaining and the errno conversion.
#include "base/error.hpp"

#include <cerrno>
#include <system_error>

namespace orvask {

Error Error::wrap(std::string_view prefix, Error cause) {
  Error e;
  e.message_.reserve(prefix.size() + cause.message_.size());
  e.message_.append(prefix).append(cause.message_);
  e.errno_ = cause.errno_;
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

bool Error::isNotFound() const { return errno_ == ENOENT; }

std::string echoed(std::string_view text) {
  if (text.size() <= kEchoLimit) return std::string(text);
  std::size_t cut = kEchoLimit;
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

Error systemError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  if (!path.empty()) text.append(" ").append(echoed(path));
  // The C library's text for the errno, read in a thread-safe way on every platform.
  text.append(": ").append(std::generic_category().message(err));
  return Error(std::move(text), err);
}

}  // namespace orvask
