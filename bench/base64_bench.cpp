// Encoding and decoding speed of the strict Base64 codec on a page-sized payload (3 MB).

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "shell/base64.hpp"

namespace {

constexpr std::size_t kPage = 3 * 1000 * 1000;

const std::string& page_bytes() {
  // Built once on first use and shared by both benchmarks; the fixed seed 42 gives the same bytes
  // on every run.
  static const std::string bytes = [] {
    std::string out(kPage, '\0');
    std::mt19937 random(42);
    // Each 32-bit draw is narrowed to char, which keeps only its low 8 bits.
    for (auto& b : out) b = static_cast<char>(random());
    return out;
  }();
  return bytes;
}

void encode_page(benchmark::State& state) {
  const auto& bytes = page_bytes();
  for (auto _ : state) {
    auto text = quillora::base64::encode(std::string_view(bytes));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void decode_page(benchmark::State& state) {
  // Encoded once, before the timed loop, so only decoding is measured.
  const auto text = quillora::base64::encode(std::string_view(page_bytes()));
  for (auto _ : state) {
    auto bytes = quillora::base64::decode(text);
    if (!bytes) state.SkipWithError(bytes.error().c_str());
    benchmark::DoNotOptimize(bytes->data());
  }
  // Counts the 3 MB of decoded bytes rather than the longer Base64 text, so both benchmarks report
  // throughput over the same payload.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page_bytes().size()));
}

BENCHMARK(encode_page)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_page)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
