// Turns benchmark results into the one table that scripts/bench prints: figure, ours, the peer or
// floor it is measured against, and their ratio.
//
// Usage: bench_report ROWS RESULTS.json...
// RESULTS are Google Benchmark JSON outputs (any tool that writes the same shape, a "benchmarks"
// array of {name, real_time, time_unit}, can add its own). ROWS has one row per line:
//   figure | unit | ours | baseline | scale
// unit is "ms" (time per operation), "MB/s" (bytes_per_second), "MiB" (a size) or "calls" (a
// count), the last two written by their tool as the real_time of a result in ms, so that their
// ratios work as ratios of times; ours and
// baseline name results;
// the baseline's time is multiplied by scale (default 1), so "10000 | 1000 | 10" asks whether ten
// times the records cost ten times as much. The baseline may also be a sum of results, each
// name after the first preceded by " + " or " - " ("a + b - c"): a floor made of parts measured
// apart, such as one card's click plus what saving the larger file adds. The ratio is always
// ours' time over the scaled baseline's: below 1 ours is faster. A repeated benchmark is
// represented by its median.
// Lines starting with '#' are comments; a line "-- text" prints a section heading.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Figure {
  double ms = 0;           // real time per operation
  double bytesPerSec = 0;  // 0 when not reported
};

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

double toMs(double t, const std::string& unit) {
  if (unit == "ns") return t / 1e6;
  if (unit == "us") return t / 1e3;
  if (unit == "s") return t * 1e3;
  return t;
}

// Collects results by name; a median aggregate stands for its repetitions.
void load(const char* path, std::map<std::string, Figure>& out) {
  std::ifstream in(path);
  const auto doc = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.contains("benchmarks")) {
    std::fprintf(stderr, "bench_report: %s holds no benchmark results\n", path);
    return;
  }
  for (const auto& b : doc["benchmarks"]) {
    if (b.value("error_occurred", false)) continue;
    std::string name = b.value("run_name", b.value("name", ""));
    const std::string aggregate = b.value("aggregate_name", "");
    if (!aggregate.empty() && aggregate != "median") continue;
    if (aggregate.empty() && b.value("run_type", "iteration") != "iteration") continue;
    if (aggregate.empty() && out.contains(name)) continue;  // keep the median when both appear
    Figure f;
    f.ms = toMs(b.value("real_time", 0.0), b.value("time_unit", "ns"));
    f.bytesPerSec = b.value("bytes_per_second", 0.0);
    out[name] = f;
  }
}

// The baseline of a row: one result, or a sum "a + b - c" of results. Empty when a name has no
// result or the text is no such sum.
std::optional<Figure> baselineOf(const std::string& text, const std::map<std::string, Figure>& results) {
  std::stringstream in(text);
  Figure sum;
  double sign = 1;
  bool wantName = true;
  for (std::string word; in >> word;) {
    if (!wantName) {
      if (word != "+" && word != "-") return std::nullopt;
      sign = word == "+" ? 1 : -1;
      wantName = true;
      continue;
    }
    const auto found = results.find(word);
    if (found == results.end()) return std::nullopt;
    sum.ms += sign * found->second.ms;
    sum.bytesPerSec += sign * found->second.bytesPerSec;
    wantName = false;
  }
  if (wantName) return std::nullopt;
  return sum;
}

std::string number(double v) {
  char buf[32];
  if (v >= 100) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else if (v >= 10) {
    std::snprintf(buf, sizeof buf, "%.1f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.3g", v);
  }
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_report ROWS RESULTS.json...\n");
    return 2;
  }
  std::map<std::string, Figure> results;
  for (int i = 2; i < argc; ++i) load(argv[i], results);

  std::ifstream rows(argv[1]);
  if (!rows) {
    std::fprintf(stderr, "bench_report: cannot read %s\n", argv[1]);
    return 2;
  }
  struct Line {
    std::string figure, ours, base, ratio;
    bool heading = false;
  };
  std::vector<Line> lines;
  std::string text;
  while (std::getline(rows, text)) {
    text = trim(text);
    if (text.empty() || text[0] == '#') continue;
    if (text.rfind("--", 0) == 0) {
      lines.push_back({trim(text.substr(2)), "", "", "", true});
      continue;
    }
    std::vector<std::string> f;
    std::stringstream ss(text);
    for (std::string part; std::getline(ss, part, '|');) f.push_back(trim(part));
    if (f.size() < 4) {
      std::fprintf(stderr, "bench_report: bad row: %s\n", text.c_str());
      return 2;
    }
    const std::string& unit = f[1];
    const double scale = f.size() > 4 && !f[4].empty() ? std::stod(f[4]) : 1.0;
    const auto ours = results.find(f[2]);
    const std::optional<Figure> base = baselineOf(f[3], results);
    Line line{f[0], "n/a", "n/a", "n/a"};
    auto show = [&](const Figure& r, double k) {
      if (unit == "MB/s") return number(r.bytesPerSec / k / 1e6) + " MB/s";
      if (unit == "MiB") return number(r.ms * k) + " MiB";
      if (unit == "calls") return number(r.ms * k) + " calls";
      return number(r.ms * k) + " ms";
    };
    if (ours != results.end()) line.ours = show(ours->second, 1);
    if (base) line.base = show(*base, scale);
    if (ours != results.end() && base && base->ms > 0) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.2f", ours->second.ms / (base->ms * scale));
      line.ratio = buf;
    }
    lines.push_back(line);
  }

  std::size_t w[3] = {6, 4, 16};
  for (const Line& l : lines) {
    if (l.heading) continue;
    w[0] = std::max(w[0], l.figure.size());
    w[1] = std::max(w[1], l.ours.size());
    w[2] = std::max(w[2], l.base.size());
  }
  auto row = [&](const std::string& a, const std::string& b, const std::string& c,
                 const std::string& d) {
    std::printf("%-*s  %*s  %*s  %6s\n", static_cast<int>(w[0]), a.c_str(), static_cast<int>(w[1]),
                b.c_str(), static_cast<int>(w[2]), c.c_str(), d.c_str());
  };
  row("figure", "ours", "peer or floor", "ratio");
  for (const Line& l : lines) {
    if (l.heading) {
      std::printf("%s\n", l.figure.c_str());
    } else {
      row(l.figure, l.ours, l.base, l.ratio);
    }
  }
  std::printf("ratio: ours' time over the peer's or floor's (below 1: ours is faster)\n");
  return 0;
}
