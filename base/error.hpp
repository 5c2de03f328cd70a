// Errors as values: a message text with an optional wrapped cause, and Result<T> built on std::expected.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace orvask {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, int sysErrno = 0)
      : message_(std::move(message)), errno_(sysErrno) {}

  // An error whose text is `prefix` followed by the cause's text; the cause stays reachable.
  static Error wrap(std::string_view prefix, Error cause);

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  // errno of the system failure at the bottom of the chain, 0 when it was not a system failure.
  int sysErrno() const { return errno_; }
  bool isNotFound() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  int errno_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> failWrap(std::string_view prefix, Error cause) {
  return std::unexpected(Error::wrap(prefix, std::move(cause)));
}

// How much of a caller's text (a name, a path) an error repeats: enough to recognise it, while a
// name of megabytes does not come back as an error of megabytes.
inline constexpr std::size_t kEchoLimit = 200;

// `text` as an error repeats it: whole up to kEchoLimit bytes, else cut there (never inside a
// UTF-8 character) and followed by "…".
std::string echoed(std::string_view text);

// The one place where an errno becomes an Error: "<op> <path>: <reason>", the path echoed.
Error systemError(std::string_view op, std::string_view path, int err);

}  // namespace orvask
