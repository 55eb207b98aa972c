// Latency of print_printers and print_jobs against a private print server, and the cost of
// polling print_printers every 5 seconds (CPU time of this process and of the server per call).
//
//   printers_bench [CALLS]        (root; starts and stops its own server)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "../../tests/print/private_cups.hpp"
#include "print/commands.hpp"
#include "support/calls.hpp"
#include "timing.hpp"

using namespace quillora;

namespace {

// Adds this process's user and system CPU time; e.g. 1 s 500000 µs user and 0 s 250000 µs system
// give 1000 + 750 = 1750 ms.
double cpu_ms_of_self() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Reads utime and stime, fields 14 and 15 of /proc/<pid>/stat, which are counted in clock ticks,
// and converts them to ms; at 100 ticks a second, 250 ticks give 2500 ms.
double cpu_ms_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Parsing starts after the last ')', so spaces or parentheses in the command name cannot shift
  // the fields; after + 2 skips ") " and lands on field 3. An unreadable file has no ')' and gives
  // 0.
  auto after = text.rfind(')');
  if (after == std::string::npos) return 0;
  std::istringstream fields(text.substr(after + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return (utime + stime) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  print::testing::PrivateCups cups;
  if (auto why = cups.start(); !why.empty()) {
    std::fprintf(stderr, "printers_bench: %s\n", why.c_str());
    return 1;
  }
  const auto document = cups.folder() / "page.txt";
  std::ofstream(document) << "one page\n";
  // The five jobs are held, so they stay queued on Desk and print_jobs has five to list.
  for (int i = 0; i < 5; ++i) cups.run("lp -d Desk -H hold '" + document.string() + "'");
  for (int i = 0; i < 5; ++i) cups.run("lpadmin -p Extra" + std::to_string(i) + " -E -v file:///dev/null");

  pid_t server = 0;
  std::ifstream(cups.folder() / "cups" / "cupsd.pid") >> server;

  // Answers the wall-clock ms of each of the calls; the first failing call ends the process with
  // status 1.
  auto time_calls = [&](quillora::testing::Body body, const char* command, const char* args) {
    std::vector<double> samples;
    for (int i = 0; i < calls; ++i) {
      const auto started = std::chrono::steady_clock::now();
      auto out = quillora::testing::run_body(body, quillora::testing::make_call(command, args));
      samples.push_back(bench::Millis(std::chrono::steady_clock::now() - started).count());
      if (!out.ok) {
        std::fprintf(stderr, "%s failed: %s\n", command, out.error().c_str());
        std::exit(1);
      }
    }
    return samples;
  };

  std::printf("private server: 8 printers, 5 held jobs on Desk; %d calls each\n", calls);
  bench::report("print_printers (8 printers)", time_calls(print::print_printers, "print_printers", "{}"));
  bench::report("print_jobs (5 jobs)", time_calls(print::print_jobs, "print_jobs", R"({"printer":"Desk"})"));

  const double self_before = cpu_ms_of_self(), server_before = cpu_ms_of(server);
  // This third batch's timings are dropped; only the CPU time spent across it counts, divided per
  // call.
  time_calls(print::print_printers, "print_printers", "{}");
  const double self_per_call = (cpu_ms_of_self() - self_before) / calls;
  const double server_per_call = (cpu_ms_of(server) - server_before) / calls;
  // The share of one core is the CPU ms per call over the 5000 ms between polls; e.g. 1.2 + 0.8 ms
  // gives 2 / 5000 × 100 = 0.04 %.
  std::printf("polling print_printers every 5 s: %.3f ms CPU here + %.3f ms in the server per call = %.4f%% of one core\n",
              self_per_call, server_per_call, (self_per_call + server_per_call) / 5000.0 * 100.0);
  return 0;
}
