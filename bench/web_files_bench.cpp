// Per-request cost of the embedded web files: table lookup plus Brotli decompression, for the
// entry page and for the largest embedded file, and the whole page-serving chain with the
// policy merge. A synthetic 1 MiB script stands in for a large bundle of the full interface.
//
//   ninja -C build web_files_bench && build/bench/web_files_bench

#include <benchmark/benchmark.h>
#include <brotli/encode.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/embedded_table.hpp"
#include "app/web_files.hpp"
#include "embedded/quillora_web_files.hpp"
#include "perfect_hash.hpp"

namespace {

using namespace quillora::app;

// Every benchmark reading the build's embedded files goes through this accessor; the synthetic
// benchmark builds its own table instead.
const embedded::Table& table() { return embedded::quillora_web_files(); }

void lookup_key(benchmark::State& state, std::string_view key) {
  // Keeps the size from the last iteration, used for the label and the throughput after the loop.
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto file = embedded::lookup(table(), key);
    // Throwing stops the run, rather than timing a failed lookup as a near-zero cost.
    if (!file) throw std::runtime_error("missing " + std::string(key));
    bytes = file->size();
    benchmark::DoNotOptimize(file->data());
  }
  state.SetLabel(std::string(key) + ", " + std::to_string(bytes) + " bytes");
  // Throughput counts decompressed bytes per lookup, not stored bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_LookupEntryPage(benchmark::State& state) { lookup_key(state, "/index.html"); }
BENCHMARK(BM_LookupEntryPage);

void BM_LookupLargestFile(benchmark::State& state) {
  const auto& entries = table().entries;
  // Compares stored, compressed sizes, so the chosen file is the largest after compression, which
  // need not be the largest decompressed.
  const auto largest = std::max_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.bytes.size() < b.bytes.size();
  });
  lookup_key(state, largest->key);
}
BENCHMARK(BM_LookupLargestFile);

void BM_ServeEntryPage(benchmark::State& state) {
  // Construction and the policy string stay outside the timed loop, so only serve is measured.
  const EmbeddedWebFiles files(table(), config::content_security_policy());
  for (auto _ : state) {
    auto served = files.serve("/login");
    benchmark::DoNotOptimize(served);
  }
}
BENCHMARK(BM_ServeEntryPage);

// A script-like text of about 1 MiB, compressed as the build compresses web files.
struct LargeFile {
  std::string plain, compressed;
  std::vector<embedded::Entry> entries;
  quillora::embed::PerfectHash phf;
  embedded::Table table;

  LargeFile() {
    // The fixed seed 7 makes the text, and so its compressed size, identical on every run.
    std::mt19937 random(7);
    const char* words[] = {"const", "function", "return", "value", "props", "state", "=>", "{", "}", "(", ")",
                           "render", "page", "mark", "paper", "student", ";", "\n", "await", "import"};
    // Stops once the text reaches 1 MiB (1 << 20 = 1048576 bytes); the last word and space may
    // carry it a few bytes past.
    while (plain.size() < (1u << 20)) {
      plain += words[random() % std::size(words)];
      plain += ' ';
      // About one word in seven is followed by one of 5000 identifiers, so the text repeats less
      // than the word list alone would.
      if (random() % 7 == 0) plain += "id" + std::to_string(random() % 5000) + " ";
    }
    // Sized to Brotli's worst-case bound, then shrunk to the written size once encoding reports
    // it.
    compressed.resize(BrotliEncoderMaxCompressedSize(plain.size()));
    std::size_t size = compressed.size();
    BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                          reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                          reinterpret_cast<std::uint8_t*>(compressed.data()));
    compressed.resize(size);
    // A one-key perfect hash, so lookup takes the same hash path as the generated table.
    phf = quillora::embed::build_perfect_hash({"/assets/large.js"});
    // The entry's byte span points into `compressed`, so the table is valid only while this object
    // lives.
    entries.push_back({"/assets/large.js", {reinterpret_cast<const std::uint8_t*>(compressed.data()), size}});
    table = embedded::Table{phf.hash_key, phf.displacements, entries, {}, {}, {}};
  }
};

void BM_LookupSynthetic1MiB(benchmark::State& state) {
  // Static, so the 1 MiB text is built and compressed once, outside the timed loop, and outlives
  // the table that points into it.
  static const LargeFile large;
  for (auto _ : state) {
    auto file = embedded::lookup(large.table, "/assets/large.js");
    // Comparing every byte adds a 1 MiB comparison to each timed iteration.
    if (!file || *file != large.plain) throw std::runtime_error("wrong bytes");
    benchmark::DoNotOptimize(file->data());
  }
  state.SetLabel(std::to_string(large.plain.size()) + " bytes from " + std::to_string(large.compressed.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * large.plain.size()));
}
// Microseconds, since a 1 MiB decompression is far slower than the lookups above.
BENCHMARK(BM_LookupSynthetic1MiB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
