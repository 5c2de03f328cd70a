// The store's operations on real files: the save against its floor (the same bytes written to a
// new file, flushed, renamed over the data file, the folder flushed, nothing else), and opening,
// MarkUsed, a copy (lookup and MarkUsed), a whole-list Reorder and a merge import at 1,000, 10,000
// and 100,000 records, to show that each grows linearly with the collection.
//
// Files go to $ORVASK_BENCH_DIR, or to a fresh folder in the working directory (on the same kind
// of disk as a user's data file, unlike a /tmp that may live in memory); it is removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/collection.hpp"
#include "store/store.hpp"

namespace orvask::bench {
namespace {

namespace fs = std::filesystem;

fs::path& workDir() {
  static fs::path dir;
  return dir;
}

void writeWhole(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    std::perror(file.c_str());
    std::exit(2);
  }
}

std::unique_ptr<Store> openStore(const fs::path& file) {
  auto s = Store::NewStore(file.string());
  if (!s) {
    std::fprintf(stderr, "cannot open the store %s: %s\n", file.c_str(),
                 s.error().message().c_str());
    std::exit(2);
  }
  return std::move(*s);
}

struct Fixture {
  std::vector<Snippet> records;
  std::string bytes;  // the data file as a save writes it
  std::vector<std::string> ids;
};

const Fixture& fixture(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Fixture>> cache;
  auto& f = cache[n];
  if (!f) {
    f = std::make_unique<Fixture>();
    f->records = makeCollection(n);
    f->bytes = documentBytes(f->records);
    for (const Snippet& s : f->records) f->ids.push_back(s.ID);
  }
  return *f;
}

// A data file of `n` records in a folder of its own, named after the benchmark.
fs::path dataFile(std::string_view what, std::size_t n) {
  const fs::path file = workDir() / (std::string(what) + "-" + std::to_string(n)) / "snippets.json";
  writeWhole(file, fixture(n).bytes);
  return file;
}

// A save of the whole collection through the store: ToggleFavorite finds the first record at
// once and does nothing else of note before saveLocked.
void saveOurs(benchmark::State& state, std::size_t n) {
  auto store = openStore(dataFile("save", n));
  const std::string id = fixture(n).ids.front();
  for (auto _ : state) {
    if (!store->ToggleFavorite(id)) {
      state.SkipWithError("save failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture(n).bytes.size()));
}

// The floor: the same bytes, already serialised, written the safe way with plain system calls.
void saveFloor(benchmark::State& state, std::size_t n) {
  const fs::path file = dataFile("floor", n);
  const std::string dir = file.parent_path().string();
  const std::string& bytes = fixture(n).bytes;
  std::size_t serial = 0;
  for (auto _ : state) {
    const std::string tmp = dir + "/snippets-" + std::to_string(++serial) + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (std::size_t done = 0; ok && done < bytes.size();) {
      const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      ok = w > 0;
      done += ok ? static_cast<std::size_t>(w) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = fd >= 0 && ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), file.c_str()) == 0;
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dfd >= 0 && ::fsync(dfd) == 0;
    if (dfd >= 0) ::close(dfd);
    if (!ok) {
      state.SkipWithError("floor save failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Opening: read the data file, parse it, repair the records.
void openExisting(benchmark::State& state, std::size_t n) {
  const fs::path file = dataFile("open", n);
  for (auto _ : state) {
    auto store = openStore(file);
    benchmark::DoNotOptimize(store.get());
    state.PauseTiming();  // the store's memory is freed outside the measurement
    store.reset();
    state.ResumeTiming();
  }
}

// The same from a heap that holds no free memory of an earlier open, as a program's first open
// finds it: between opens the allocator gives its free pages back, so every size pays for first
// touching its memory. Without it the smaller files reuse pages already touched while the largest
// (its read buffer beyond the allocator's reach for reuse) does not.
void openFresh(benchmark::State& state, std::size_t n) {
  const fs::path file = dataFile("open", n);
  for (auto _ : state) {
    state.PauseTiming();
    ::malloc_trim(0);
    state.ResumeTiming();
    auto store = openStore(file);
    benchmark::DoNotOptimize(store.get());
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
}

void markUsed(benchmark::State& state, std::size_t n) {
  auto store = openStore(dataFile("markused", n));
  const std::string id = fixture(n).ids[n / 2];
  for (auto _ : state) {
    if (!store->MarkUsed(id)) {
      state.SkipWithError("MarkUsed failed");
      break;
    }
  }
}

// A copy as the app makes it: the one record looked up for its body, then MarkUsed. Beside
// markused, it shows what the lookup adds to the save.
void copyUse(benchmark::State& state, std::size_t n) {
  auto store = openStore(dataFile("copyuse", n));
  const std::string id = fixture(n).ids[n / 2];
  for (auto _ : state) {
    const std::optional<Snippet> found = store->Find(id);
    if (!found || !store->MarkUsed(id)) {
      state.SkipWithError("copy failed");
      break;
    }
    benchmark::DoNotOptimize(found->Body.data());
  }
}

// Every id, reversed and then forward again, so each call moves every record.
void reorderAll(benchmark::State& state, std::size_t n) {
  auto store = openStore(dataFile("reorder", n));
  std::vector<std::string> ids[2] = {fixture(n).ids, fixture(n).ids};
  std::ranges::reverse(ids[0]);
  std::size_t k = 0;
  for (auto _ : state) {
    auto list = store->Reorder(ids[k++ % 2]);
    if (!list || list->size() != n) {
      state.SkipWithError("Reorder failed");
      break;
    }
  }
}

// An import file of n records against a collection of n: half name existing ids (updates), one
// in twenty repeats an existing title and body without an id (skipped), the rest are new.
std::string importBytes(std::size_t n) {
  const Fixture& base = fixture(n);
  std::vector<Snippet> in = makeCollection(n, kSeed + 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 2 == 0) {
      in[i].ID = base.ids[i];
    } else if (i % 20 == 1) {
      in[i].ID.clear();
      in[i].Title = base.records[i].Title;
      in[i].Body = base.records[i].Body;
    }
  }
  return documentBytes(in);
}

void importMerge(benchmark::State& state, std::size_t n) {
  const fs::path file = workDir() / ("import-" + std::to_string(n)) / "snippets.json";
  const fs::path source = workDir() / ("import-" + std::to_string(n)) / "incoming.json";
  writeWhole(source, importBytes(n));
  for (auto _ : state) {
    state.PauseTiming();
    writeWhole(file, fixture(n).bytes);
    auto store = openStore(file);
    state.ResumeTiming();
    auto result = store->ImportFromFile(source.string(), "merge");
    if (!result || result->Total <= static_cast<std::int64_t>(n)) {
      state.SkipWithError("import failed");
      break;
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
}

}  // namespace
}  // namespace orvask::bench

int main(int argc, char** argv) {
  using namespace orvask::bench;
  // The saves repeat five times unless the command line asks for another count.
  const bool repetitionsGiven = std::any_of(argv + 1, argv + argc, [](const char* a) {
    return std::string_view(a).starts_with("--benchmark_repetitions");
  });
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const char* given = std::getenv("ORVASK_BENCH_DIR");
  std::string made;
  if (given != nullptr && *given != '\0') {
    workDir() = given;
    fs::create_directories(workDir());
  } else {
    std::string tmpl = (fs::current_path() / "orvask-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      return 2;
    }
    workDir() = made = tmpl;
  }

  struct Entry {
    const char* name;
    void (*fn)(benchmark::State&, std::size_t);
  };
  // The save against its floor: repeated, as flushing to disk varies from call to call. The
  // floor of one record is the fixed part of every save, so the floor at 10,000 less it is what
  // a click at 10,000 may add to one card's click.
  for (const Entry& e : {Entry{"save/ours", saveOurs}, Entry{"save/floor", saveFloor}}) {
    for (const std::size_t n : {1, 1000, 10000}) {
      auto* b =
          benchmark::RegisterBenchmark((std::string(e.name) + "/" + std::to_string(n)).c_str(), e.fn, n)
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime()
              ->ReportAggregatesOnly(true);
      if (!repetitionsGiven) b->Repetitions(5);
    }
  }
  const Entry scaling[] = {
      {"open", openExisting},
      {"open_fresh", openFresh},
      {"markused", markUsed},
      {"copyuse", copyUse},
      {"reorder", reorderAll},
      {"import_merge", importMerge},
  };
  for (const Entry& e : scaling) {
    for (const std::size_t n : {1000, 10000, 100000}) {
      benchmark::RegisterBenchmark((std::string(e.name) + "/" + std::to_string(n)).c_str(), e.fn, n)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!made.empty()) fs::remove_all(made);
  return 0;
}
