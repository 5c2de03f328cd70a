// Reading and writing the data file's JSON, side by side with other JSON libraries on the same
// bytes in the same run: our typed reader against their DOM parses, our document writer against
// RapidJSON's pretty writer of the same records. What a parse built is freed outside the timing,
// on every side alike, so the figures are the cost of reading.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <simdjson.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench/collection.hpp"
#include "store/snippet_json.hpp"

namespace orvask::bench {
namespace {

struct Corpus {
  DataFile doc;
  std::string bytes;
  simdjson::padded_string padded;
};

// One corpus per size, built on first use (the 100,000 one only when a benchmark asks for it).
const Corpus& corpus(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Corpus>> cache;
  auto& c = cache[n];
  if (!c) {
    c = std::make_unique<Corpus>();
    c->doc.Snippets = makeCollection(n);
    c->bytes = encodeDocument(c->doc);
    c->padded = simdjson::padded_string(c->bytes);
  }
  return *c;
}

void parseOurs(benchmark::State& state, std::size_t n) {
  const Corpus& c = corpus(n);
  for (auto _ : state) {
    auto records = parseSnippetsJSON(c.bytes);
    if (!records || records->size() != n) {
      state.SkipWithError("parseSnippetsJSON failed");
      break;
    }
    benchmark::DoNotOptimize(records->data());
    state.PauseTiming();
    records = {};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes.size()));
}

void parseRapidJson(benchmark::State& state, std::size_t n) {
  const Corpus& c = corpus(n);
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(c.bytes.data(), c.bytes.size());
    if (d.HasParseError()) {
      state.SkipWithError("RapidJSON parse failed");
      break;
    }
    benchmark::DoNotOptimize(&d);
    state.PauseTiming();
    d = rapidjson::Document();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes.size()));
}

void parseSimdjson(benchmark::State& state, std::size_t n) {
  const Corpus& c = corpus(n);
  // The parser keeps its buffers between documents, as simdjson is meant to be used.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(c.padded).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("simdjson parse failed");
      break;
    }
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes.size()));
}

void parseNlohmann(benchmark::State& state, std::size_t n) {
  const Corpus& c = corpus(n);
  for (auto _ : state) {
    auto j = nlohmann::json::parse(c.bytes, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) {
      state.SkipWithError("nlohmann parse failed");
      break;
    }
    benchmark::DoNotOptimize(&j);
    state.PauseTiming();
    j = nullptr;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes.size()));
}

void writeOurs(benchmark::State& state, std::size_t n) {
  const Corpus& c = corpus(n);
  for (auto _ : state) {
    std::string out = encodeDocument(c.doc);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes.size()));
}

// The same records, members and layout (two-space indent) through RapidJSON's PrettyWriter.
void writeRapidJson(benchmark::State& state, std::size_t n) {
  const Corpus& c = corpus(n);
  auto str = [](auto& w, const std::string& s) {
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
  };
  for (auto _ : state) {
    rapidjson::StringBuffer buf;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buf);
    w.SetIndent(' ', 2);
    w.StartObject();
    w.Key("version");
    w.Int64(c.doc.Version);
    w.Key("snippets");
    w.StartArray();
    for (const Snippet& s : c.doc.Snippets) {
      w.StartObject();
      w.Key("id");
      str(w, s.ID);
      w.Key("title");
      str(w, s.Title);
      w.Key("body");
      str(w, s.Body);
      w.Key("favorite");
      w.Bool(s.Favorite);
      w.Key("useCount");
      w.Int64(s.UseCount);
      if (!s.LastUsedAt.empty()) {
        w.Key("lastUsedAt");
        str(w, s.LastUsedAt);
      }
      w.Key("order");
      w.Int64(s.Order);
      w.Key("createdAt");
      str(w, s.CreatedAt);
      w.Key("updatedAt");
      str(w, s.UpdatedAt);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    buf.Put('\n');
    benchmark::DoNotOptimize(buf.GetString());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes.size()));
}

}  // namespace
}  // namespace orvask::bench

int main(int argc, char** argv) {
  using namespace orvask::bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  struct Entry {
    const char* name;
    void (*fn)(benchmark::State&, std::size_t);
  };
  const Entry entries[] = {
      {"parse/ours", parseOurs},         {"parse/rapidjson", parseRapidJson},
      {"parse/simdjson", parseSimdjson}, {"parse/nlohmann", parseNlohmann},
      {"write/ours", writeOurs},         {"write/rapidjson", writeRapidJson},
  };
  for (const std::size_t n : {1000, 10000}) {
    for (const Entry& e : entries) {
      const std::string name = std::string(e.name) + "/" + std::to_string(n);
      benchmark::RegisterBenchmark(name.c_str(), e.fn, n)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
