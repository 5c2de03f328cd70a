// orvask-bench-collection N OUT: writes the benchmarks' deterministic collection of N snippets as
// a data file at OUT, so the page and app benchmarks load the same bytes as the store's.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "bench/collection.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orvask-bench-collection COUNT OUT\n");
    return 2;
  }
  const std::string bytes =
      orvask::bench::documentBytes(orvask::bench::makeCollection(std::strtoul(argv[1], nullptr, 10)));
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "orvask-bench-collection: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
