// Fuzz target: an import of any bytes, in either mode, into a small store. A failed read leaves
// the collection alone; a completed import has counts that add up, unique ids, orders 0..n-1,
// and a data file equal to the collection.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "store/snippet_json.hpp"
#include "store/store.hpp"
#include "store/testing/fakes.hpp"
#include "store/testing/memory_fs.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr const char* kDataPath = "/mem/orvask/snippets.json";
constexpr const char* kImportPath = "/mem/import.json";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using namespace orvask;
  testing::MemoryFileSystem fs;
  testing::FakeClock clock(testing::sampleTime());
  testing::BreakableRandom random;
  // The first byte picks the mode and whether the collection starts with a known id in it.
  const bool replace = data[0] & 1;
  if (data[0] & 2) {
    fs.put(kDataPath, R"([{"id":"a","title":"A","body":"a","order":4},{"id":"b","title":"B","body":"b"}])");
  }
  auto opened = Store::NewStore(kDataPath, Platform{&fs, &clock, &random});
  check(opened.has_value());
  Store& store = **opened;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  fs.put(kImportPath, std::string(text));
  const auto before = store.List();

  auto result = store.ImportFromFile(kImportPath, replace ? "replace" : "merge");
  const auto after = store.List();
  auto found = parseSnippetsJSON(text);
  if (!result) {
    check(!found.has_value());  // only an unreadable file fails here (saves cannot fail)
    check(after == before);
    return 0;
  }
  check(found.has_value());
  check(result->Added + result->Updated + result->Skipped ==
        static_cast<std::int64_t>(found->size()));
  check(!replace || result->Updated == 0);
  check(result->Snippets.has_value() && *result->Snippets == after);
  check(result->Total == static_cast<std::int64_t>(after.size()));
  std::set<std::string> ids;
  for (std::size_t i = 0; i < after.size(); ++i) {
    check(after[i].Order == static_cast<std::int64_t>(i));
    check(ids.insert(after[i].ID).second);
  }
  auto onDisk = parseSnippetsJSON(fs.get(kDataPath));
  check(onDisk.has_value() && *onDisk == after);
  return 0;
}
