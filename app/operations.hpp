// The operation table that every bridge shares: operation name -> handler that decodes the JSON
// array of arguments, runs the bound operation of App and encodes its result as compact JSON.
// A bridge only moves a name and an argument text in and a CallReply out.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "app/shell.hpp"

namespace orvask {

class App;

struct Operation {
  std::string_view name;
  std::size_t arity;
  // Whether a success may have changed the collection (its records, their counts or order), so
  // that a shell reads again what it shows of it (the tray's favourites).
  bool changes;
  // `args` is the text of a JSON array of exactly `arity` elements; anything else is rejected
  // (the rejection text here does not yet name the operation; callOperation adds the name).
  CallReply (*handler)(App& app, std::string_view args);
};

// The bound operations, in a fixed order.
std::span<const Operation> operationTable();
// The entry named exactly `name`, or null.
const Operation* findOperation(std::string_view name);

// Looks `name` up and runs its handler; an unknown name is rejected, never ignored. A rejection's
// text starts with "<name>: ". Safe to call from many threads at once (App is).
CallReply callOperation(App& app, std::string_view name, std::string_view args);

// The wire form of a reply for the page's bridge module: {"result":<json>} for Ok, and
// errorReplyJson(text) for Failed and Rejected alike; the reply's notices follow as
// "notices":["text",...] when there are any, whatever the outcome.
std::string replyJson(const CallReply& reply);

// {"error":"<text>"}: the one writer of an error reply, for the operation table's replies and for
// every answer that a bridge gives without running an operation (a malformed message, a refused
// request), so that the page reads them all alike.
std::string errorReplyJson(std::string_view text);

}  // namespace orvask
