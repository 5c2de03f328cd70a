// Error chaining and the errno conversion.
#include "store/error.hpp"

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

Error systemError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  if (!path.empty()) text.append(" ").append(path);
  // The C library's text for the errno, read in a thread-safe way on every platform.
  text.append(": ").append(std::generic_category().message(err));
  return Error(std::move(text), err);
}

}  // namespace orvask
