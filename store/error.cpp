// Error chaining and the errno conversion.
#include "store/error.hpp"

#include <cerrno>
#include <cstring>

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

Error systemError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  if (!path.empty()) text.append(" ").append(path);
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* reason = strerror_r(err, buf, sizeof buf);
  text.append(": ").append(reason);
  return Error(std::move(text), err);
}

}  // namespace orvask
