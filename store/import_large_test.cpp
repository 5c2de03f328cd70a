// Imports of a 50 MB file of valid records: they complete with the right counts, and the memory
// they take at their peak is printed and held to a generous multiple of the file size.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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

void report(const char* what, long growth, std::uintmax_t fileSize) {
  if (growth < 0) {
    std::printf("%s: peak memory not measurable here\n", what);
    return;
  }
  std::printf("%s: file %.1f MB, peak growth %.1f MB (%.2fx the file)\n", what,
              fileSize / 1048576.0, growth / 1048576.0,
              static_cast<double>(growth) / static_cast<double>(fileSize));
#ifndef ORVASK_SANITIZED
  // The whole file is held in memory by design; this only catches copies multiplying it.
  EXPECT_LT(growth, static_cast<long>(8 * fileSize));
#endif
}

class LargeImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    records = writeLargeImport(file);
    fileSize = std::filesystem::file_size(file);
    auto s = Store::NewStore(dir.file("cfg/snippets.json"));
    ASSERT_TRUE(s.has_value()) << s.error().message();
    store = std::move(*s);
  }

  TempDir dir;
  std::string file = dir.file("large.json");
  std::int64_t records = 0;
  std::uintmax_t fileSize = 0;
  std::unique_ptr<Store> store;
};

TEST_F(LargeImportTest, Replace) {
  Result<ImportResult> got;
  const long growth = peakGrowth([&] { got = store->ImportFromFile(file, "replace"); });
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->Added, records);
  EXPECT_EQ(got->Total, records);
  EXPECT_EQ(got->Snippets->back().Order, records - 1);
  report("replace import", growth, fileSize);
}

TEST_F(LargeImportTest, MergeAddsThenUpdates) {
  Result<ImportResult> got;
  long growth = peakGrowth([&] { got = store->ImportFromFile(file, "merge"); });
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->Added, records);
  EXPECT_EQ(got->Total, records + 5);  // after the five samples
  report("merge import, every record new", growth, fileSize);

  got = Result<ImportResult>{};
  growth = peakGrowth([&] { got = store->ImportFromFile(file, "merge"); });
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->Updated, records);
  EXPECT_EQ(got->Total, records + 5);
  report("merge import, every record known", growth, fileSize);
}

}  // namespace
}  // namespace orvask
