// The operation table that every bridge shares: operation name -> handler that decodes the JSON
// array of arguments, runs the bound operation of App and encodes its result as compact JSON.
// A bridge only moves a name and an argument text in and a CallReply out.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace orvask {

class App;

struct CallReply {
  enum class Outcome {
    Ok,        // the operation ran and succeeded; `text` is its result as compact JSON
    Failed,    // the operation ran and failed; `text` is the error's message
    Rejected,  // the call was refused before running (unknown name, wrong count, bad argument)
  };
  Outcome outcome = Outcome::Rejected;
  std::string text;

  bool ok() const { return outcome == Outcome::Ok; }
};

struct Operation {
  std::string_view name;
  std::size_t arity;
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
// {"error":"<text>"} for Failed and Rejected alike.
std::string replyJson(const CallReply& reply);

}  // namespace orvask
