// The tiny call through the dispatcher alone: `greet` from a made call to its answer, without
// the web view.

#include <cstdio>

#include "app/dispatch.hpp"
#include "stats.hpp"

namespace {

class Resolver final : public quillora::shell::Resolver {
 public:
  void resolve(boost::json::value answer) override { last = std::move(answer); }
  void reject(boost::json::value failure) override { last = std::move(failure); }
  boost::json::value last;
};

}  // namespace

int main() {
  using namespace quillora;
  constexpr int kCalls = 200000;
  std::vector<double> samples;
  samples.reserve(kCalls);
  auto resolver = std::make_shared<Resolver>();
  for (int i = 0; i < kCalls; ++i) {
    const auto start = bench::Clock::now();
    shell::Call call;
    call.command = "greet";
    call.args["name"] = "bench";
    call.resolver = resolver;
    app::dispatch_command(std::move(call));
    samples.push_back(bench::milliseconds(bench::Clock::now() - start));
  }
  std::printf("Dispatcher alone\n");
  bench::report("tiny call (greet, dispatch_command)", samples);
  return 0;
}
