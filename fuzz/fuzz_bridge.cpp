// Fuzz target: bridge calls with any argument text. Every call gets exactly one answer: a result
// that is valid JSON, the operation's error, or a rejection naming the operation; nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "app/testing/test_shell.hpp"
#include "base/json_reader.hpp"
#include "store/testing/fakes.hpp"
#include "store/testing/memory_fs.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using namespace orvask;
  testing::MemoryFileSystem fs;
  testing::FakeClock clock(testing::sampleTime());
  testing::BreakableRandom random;
  testing::TestShell shell;
  App app(AppEnvironment{
      .env = [](const char* name) { return std::string(name) == "HOME" ? "/mem" : ""; },
      .platform = Platform{&fs, &clock, &random},
      .launcher = &shell});
  app.startup(shell);
  const auto table = operationTable();
  // The first byte picks the operation (or, past the table, a name that is not one).
  const std::size_t pick = data[0] % (table.size() + 1);
  const std::string name = pick < table.size() ? std::string(table[pick].name) : "listSnippets";
  const std::string_view args(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Dialogs answer with a file that exists, so export and import run too.
  fs.put("/mem/in.json", std::string(args));
  shell.queueDialogAnswer(data[0] & 0x80 ? "/mem/in.json" : "");

  const CallReply reply = callOperation(app, name, args);
  switch (reply.outcome) {
    case CallReply::Outcome::Ok: {
      JsonReader r(reply.text);
      check(r.skipValue().has_value() && r.finish().has_value());
      break;
    }
    case CallReply::Outcome::Failed:
      check(!reply.text.empty());
      break;
    case CallReply::Outcome::Rejected:
      check(reply.text.starts_with(pick < table.size() ? name + ": " : "unknown operation: "));
      break;
  }
  const std::string wire = replyJson(reply);
  JsonReader w(wire);
  check(w.skipValue().has_value() && w.finish().has_value());
  return 0;
}
