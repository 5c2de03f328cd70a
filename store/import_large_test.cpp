// Large imports and data files: a 50 MB file of valid records, and files of the shapes that cost
// the most memory per byte. Each completes or is refused with the right result, and the memory it
// takes at its peak is printed and held to a multiple of the file size.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "store/snippet_json.hpp"
#include "store/store.hpp"
#include "store/testing/temp_dir.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVASK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ORVASK_SANITIZED 1
#endif
#endif

namespace orvask {
namespace {

using testing::TempDir;

constexpr std::size_t kTargetBytes = 50u << 20;

// Writes records of a typical shape (Japanese title and body, all fields set) as a bare array
// until the file reaches kTargetBytes; gives the number of records. Each record differs in id and
// content. Written piece by piece so the test itself does not hold the file in memory.
std::int64_t writeLargeImport(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::size_t size = 0;
  std::int64_t n = 0;
  std::string rec;
  char id[17];
  out << "[\n";
  while (size < kTargetBytes) {
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(n) * 2654435761ULL);
    const std::string num = std::to_string(n);
    rec.clear();
    rec += n == 0 ? "  {" : ",\n  {";
    rec +=
        "\"id\": \"" + std::string(id) + "\", \"title\": \"定型文 " + num + " お疲れさまです\", ";
    rec += "\"body\": \"";
    for (std::int64_t k = 0; k < 1 + n % 5; ++k) {
      rec += "ご連絡ありがとうございます。内容を確認のうえ、追ってご連絡いたします。\\n";
    }
    rec += num + "\", \"favorite\": " + std::string(n % 7 == 0 ? "true" : "false");
    rec += ", \"useCount\": " + std::to_string(n % 100);
    rec += ", \"lastUsedAt\": \"2025-03-01T10:00:00Z\", \"order\": " + num;
    rec += ", \"createdAt\": \"2024-01-01T00:00:00Z\", \"updatedAt\": \"2024-06-01T00:00:00Z\"}";
    out << rec;
    size += rec.size();
    ++n;
  }
  out << "\n]\n";
  return n;
}

// A value in kB from /proc/self/status ("VmRSS", "VmHWM"), or -1.
long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// Resets the peak resident size to the current one, so a later VmHWM is the peak of what follows.
bool resetPeak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.flush();
  return f.good();
}

// Runs `import`, giving how far the resident size rose above its start at its peak, in bytes.
template <class F>
long peakGrowth(F&& import) {
  ::malloc_trim(0);
  if (!resetPeak()) return -1;
  const long before = statusKb("VmRSS");
  import();
  const long peak = statusKb("VmHWM");
  return before < 0 || peak < 0 ? -1 : (peak - before) * 1024;
}

// Prints the peak growth against the file's size and holds it to `allowance` bytes, by default
// eight times the file: the whole file is held in memory by design, so this catches copies or
// per-record costs multiplying it.
void report(const char* what, long growth, std::uintmax_t fileSize, std::uintmax_t allowance = 0) {
  if (growth < 0) {
    std::printf("%s: peak memory not measurable here\n", what);
    return;
  }
  std::printf("%s: file %.1f MB, peak growth %.1f MB (%.2fx the file)\n", what,
              fileSize / 1048576.0, growth / 1048576.0,
              static_cast<double>(growth) / static_cast<double>(fileSize));
#ifndef ORVASK_SANITIZED
  EXPECT_LT(growth, static_cast<long>(allowance != 0 ? allowance : 8 * fileSize)) << what;
#endif
}

class LargeImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    records_ = writeLargeImport(file_);
    fileSize_ = std::filesystem::file_size(file_);
    auto s = Store::NewStore(dir_.file("cfg/snippets.json"));
    ASSERT_TRUE(s.has_value()) << s.error().message();
    store_ = std::move(*s);
  }

  TempDir dir_;
  std::string file_ = dir_.file("large.json");
  std::int64_t records_ = 0;
  std::uintmax_t fileSize_ = 0;
  std::unique_ptr<Store> store_;
};

TEST_F(LargeImportTest, Replace) {
  Result<ImportResult> got;
  const long growth = peakGrowth([&] { got = store_->ImportFromFile(file_, "replace"); });
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->Added, records_);
  EXPECT_EQ(got->Total, records_);
  EXPECT_EQ(got->Snippets->back().Order, records_ - 1);
  report("replace import", growth, fileSize_);
}

TEST_F(LargeImportTest, MergeAddsThenUpdates) {
  Result<ImportResult> got;
  long growth = peakGrowth([&] { got = store_->ImportFromFile(file_, "merge"); });
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->Added, records_);
  EXPECT_EQ(got->Total, records_ + 5);  // after the five samples
  report("merge import, every record new", growth, fileSize_);

  got = Result<ImportResult>{};
  growth = peakGrowth([&] { got = store_->ImportFromFile(file_, "merge"); });
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->Updated, records_);
  EXPECT_EQ(got->Total, records_ + 5);
  report("merge import, every record known", growth, fileSize_);
}

// --- Shapes that cost the most per byte ----------------------------------------------------

// The text of the import file or data file as a writer fills it: `head`, then `count` elements
// (element(k) for the k-th, commas between them), then `tail`. Streamed, so the test holds none
// of it.
struct Shape {
  const char* name;
  std::string head;
  std::int64_t count;
  std::function<std::string(std::int64_t)> element;
  std::string tail;
  // What an import in replace mode gives: the added and skipped counts, or an error's text.
  std::int64_t added;
  std::int64_t skipped;
  std::string error;
};

std::uintmax_t writeShape(const Shape& shape, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << shape.head;
  for (std::int64_t k = 0; k < shape.count; ++k) {
    if (k != 0) out << ',';
    out << shape.element(k);
  }
  out << shape.tail;
  out.close();
  return std::filesystem::file_size(path);
}

// Runs `op` in a child process of its own, so each measurement starts from a fresh heap and a
// failure cannot take the others with it. Gives the peak growth in bytes (-1 when not measurable)
// and the text `op` gives, which tells what it did.
std::pair<long, std::string> inChild(const std::function<std::string()>& op) {
  int fds[2];
  if (::pipe(fds) != 0) return {-1, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string outcome;
    const long growth = peakGrowth([&] { outcome = op(); });
    std::string msg = std::to_string(growth) + "\n" + outcome;
    for (std::size_t done = 0; done < msg.size();) {
      const ssize_t w = ::write(fds[1], msg.data() + done, msg.size() - done);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string msg;
  char buf[4096];
  for (ssize_t r; (r = ::read(fds[0], buf, sizeof buf)) > 0;)
    msg.append(buf, static_cast<std::size_t>(r));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (pid < 0 || !WIFEXITED(status) || msg.find('\n') == std::string::npos) {
    return {-1, "the child did not finish: " + msg};
  }
  const std::size_t nl = msg.find('\n');
  return {std::stol(msg.substr(0, nl)), msg.substr(nl + 1)};
}

std::string describe(const Result<ImportResult>& got) {
  if (!got) return got.error().message();
  return "added " + std::to_string(got->Added) + ", skipped " + std::to_string(got->Skipped);
}

// A run of `n` characters that fills a string with escapes of every kind and the characters the
// writer escapes again.
std::string escapedText(std::size_t n) {
  static const std::string kUnit = "\\n\\\"\\\\\\u00e9\\ud83d\\ude00\\t<&>\\/\\u003c";
  std::string s;
  s.reserve(n + kUnit.size());
  while (s.size() < n) s += kUnit;
  return s;
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::vector<Shape> hostileShapes() {
  const std::int64_t m = kMaxSnippets;
  const std::string tooMany = "JSON形式が正しくありません: " + tooManySnippetsMessage();
  auto constant = [](std::string text) {
    return [text = std::move(text)](std::int64_t) { return text; };
  };
  std::string members;
  for (int k = 0; k < 2000; ++k) members += (k ? ",\"m" : "\"m") + std::to_string(k) + "\":0";
  return {
      // Records at the limit, each a few bytes, every one skipped as invalid.
      {"empty objects at the limit", "[", m, constant("{}"), "]", 0, m, ""},
      {"nulls at the limit", "[", m, constant("null"), "]", 0, m, ""},
      // Many times the limit: refused, having held none of them.
      {"empty objects far past the limit", "[", 10 * m, constant("{}"), "]", 0, 0, tooMany},
      {"nulls far past the limit", "[", 5 * m, constant("null"), "]", 0, 0, tooMany},
      // Values that no record keeps, as unknown members of the document.
      {"empty arrays", "{\"junk\": [", 10 * m, constant("[]"), "], \"snippets\": []}", 0, 0, ""},
      {"numbers", "{\"junk\": [", 4 * m, constant("-12345"), "]}", 0, 0, ""},
      {"short strings", "{\"junk\": [", 8 * m, constant("\"a\""), "]}", 0, 0, ""},
      {"deep nesting", "[", 1000, constant("{\"x\": " + nested(9990) + "}"), "]", 0, 1000, ""},
      // Records of small fields and unknown members, all invalid (no body, or a blank one).
      {"records of numbers", "[", m, constant("{\"useCount\":1,\"order\":2,\"favorite\":true}"),
       "]", 0, m, ""},
      {"records of short strings", "[", m,
       constant("{\"id\":\"a\",\"title\":\"b\",\"body\":\" \",\"createdAt\":\"c\"}"), "]", 0, m,
       ""},
      {"records of many unknown members", "[", 4000, constant("{" + members + "}"), "]", 0, 4000,
       ""},
      // A few records whose texts are long and full of escapes: all kept.
      {"long strings with escapes", "[", 4,
       [](std::int64_t k) {
         const std::string text = escapedText(3u << 20);
         return "{\"id\":\"r" + std::to_string(k) + "\",\"title\":\"" + std::to_string(k) + text +
                "\",\"body\":\"" + text + "\",\"junk\":\"" + text + "\"}";
       },
       "]", 4, 0, ""},
  };
}

TEST(HostileImportTest, PeakMemoryStaysWithinEightTimesTheFile) {
  for (const Shape& shape : hostileShapes()) {
    SCOPED_TRACE(shape.name);
    TempDir dir;
    const std::string file = dir.file("hostile.json");
    const std::uintmax_t size = writeShape(shape, file);
    for (const char* mode : {"replace", "merge"}) {
      auto [growth, outcome] = inChild([&] {
        auto store = Store::NewStore(dir.file(std::string("cfg-") + mode + "/snippets.json"));
        if (!store) return "open: " + store.error().message();
        return describe((*store)->ImportFromFile(file, mode));
      });
      const std::int64_t skipped = shape.skipped;
      EXPECT_EQ(outcome, shape.error.empty() ? "added " + std::to_string(shape.added) +
                                                   ", skipped " + std::to_string(skipped)
                                             : shape.error)
          << mode;
      report((std::string(shape.name) + ", import " + mode).c_str(), growth, size);
    }
  }
}

// The data file is read by the same reader: a list past the limit is refused with the same
// words. Every record read until then is kept whole, as a data file's records are, so the cost is
// bounded by the limit rather than by the file: at most the limit's worth of records, twice over
// while the list's room doubles, besides the multiple of the file that any read may take.
TEST(HostileImportTest, DataFileFarPastTheLimitIsRefused) {
  for (const Shape& shape : hostileShapes()) {
    if (shape.error.empty()) continue;
    SCOPED_TRACE(shape.name);
    TempDir dir;
    const std::string file = dir.file("snippets.json");
    const std::uintmax_t size = writeShape(shape, file);
    auto [growth, outcome] = inChild([&] {
      auto store = Store::NewStore(file);
      return store ? std::string("opened") : store.error().message();
    });
    EXPECT_EQ(outcome, "JSONの解析に失敗しました: " + tooManySnippetsMessage());
    report((std::string(shape.name) + ", data file").c_str(), growth, size,
           8 * size + 2 * kMaxSnippets * sizeof(Snippet));
  }
}

// A merge may not grow the collection past what a data file may hold: with the collection one
// short of the limit, a file that updates, repeats and adds one record is taken whole, and a
// further addition is refused with nothing changed.
TEST(HostileImportTest, MergeAndCreateStopAtTheRecordLimit) {
  TempDir dir;
  const std::string fill = dir.file("fill.json");
  writeShape({.name = "fill",
              .head = "[",
              .count = kMaxSnippets - 1,
              .element =
                  [](std::int64_t k) {
                    return "{\"id\":\"i" + std::to_string(k) + "\",\"title\":\"t\",\"body\":\"" +
                           std::to_string(k) + "\"}";
                  },
              .tail = "]"},
             fill);
  auto s = Store::NewStore(dir.file("cfg/snippets.json"));
  ASSERT_TRUE(s.has_value()) << s.error().message();
  Store& store = **s;
  auto filled = store.ImportFromFile(fill, "replace");
  ASSERT_TRUE(filled.has_value()) << filled.error().message();
  ASSERT_EQ(filled->Total, kMaxSnippets - 1);

  const std::string last = dir.file("last.json");
  testing::writeFile(last, R"([{"id":"i0","title":"t","body":"changed"},
                              {"title":"t","body":"1"}, {"title":"new","body":"one"}])");
  auto got = store.ImportFromFile(last, "merge");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(describe(got), "added 1, skipped 1");
  EXPECT_EQ(got->Total, kMaxSnippets);

  const std::string saved = testing::readFile(dir.file("cfg/snippets.json"));
  testing::writeFile(last, R"([{"title":"one","body":"too many"}])");
  EXPECT_EQ(describe(store.ImportFromFile(last, "merge")), tooManySnippetsMessage());
  EXPECT_TRUE(testing::readFile(dir.file("cfg/snippets.json")) == saved);
  // Nor one at a time: a data file past the limit would not open again.
  auto created = store.Create(SnippetInput{.Title = "one", .Body = "too many", .Favorite = false});
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().message(), tooManySnippetsMessage());
  EXPECT_TRUE(testing::readFile(dir.file("cfg/snippets.json")) == saved);
}

}  // namespace
}  // namespace orvask
