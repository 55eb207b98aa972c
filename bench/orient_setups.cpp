// Compares recognition set-ups of the page check: how many fixtures each decides right, and
// its seconds per page (one thread) on the fixtures and on A4 pages at 300 dpi. The set-ups
// take turns page by page, so that a change in the machine's load touches them alike.
//   orient_setups [repeats]
#include <algorithm>
#include <cstdio>
#include <string>

#include "orient_pages.hpp"
#include "scanner/orient/decision.hpp"
#include "scanner/orient/recognise.hpp"
#include "shell/text.hpp"

using namespace quillora;
using scanner::orient::Setup;

namespace {

struct Named {
  const char* name;
  Setup setup;
  int right = 0;
  double seconds = 0;
};

std::pair<std::uint64_t, std::uint64_t> sums(const std::vector<scanner::orient::Piece>& pieces) {
  std::uint64_t flipped = 0, upright = 0;
  for (const auto& p : pieces) {
    (p.top_left_x > p.top_right_x ? flipped : upright) += shell::utf16_length(p.text);
  }
  return {flipped, upright};
}

void compare(std::vector<Named> setups, const std::vector<bench::Page>& pages, int repeats) {
  for (const auto& page : pages) {
    std::printf("%s\n", page.path.filename().c_str());
    for (auto& named : setups) {
      std::pair<std::uint64_t, std::uint64_t> counted{0, 0};
      bool decided = false;
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < repeats; ++i) {
        auto pieces = scanner::orient::recognise(page.path, named.setup);
        decided = pieces && scanner::orient::reads_upside_down(*pieces);
        if (pieces) counted = sums(*pieces);
      }
      const double each = bench::seconds_since(start) / repeats;
      named.seconds += each;
      named.right += decided == page.upside_down;
      std::printf("  %-18s %s flipped %4llu upright %4llu  %.3f s%s\n", named.name, decided ? "down" : "up  ",
                  static_cast<unsigned long long>(counted.first), static_cast<unsigned long long>(counted.second),
                  each, decided == page.upside_down ? "" : "  WRONG");
    }
  }
  for (const auto& named : setups) {
    std::printf("%-18s right %d/%zu, %.3f s per page\n", named.name, named.right, pages.size(),
                named.seconds / pages.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  bench::BenchFolder folder;
  const auto fixtures = bench::fixture_pages();
  std::vector<bench::Page> large;
  for (const char* name : {"sheet-up.jpg", "essay-up.jpg"}) {
    const auto fixture = bench::fixture_folder() / name;
    large.push_back({bench::a4_300dpi(fixture, false, folder.path), false});
    large.push_back({bench::a4_300dpi(fixture, true, folder.path), true});
  }

  // The starting set-up: reduced to 150 dpi (never enlarged), Tesseract's inverted-text retry
  // on, every page recognised, a second reading of the whole page.
  Setup start;
  start.enlarge = false;
  start.try_inverted = true;
  start.second_pass = Setup::SecondPass::whole;
  start.layout_first = false;
  start.skip_blank = false;
  Setup rest = start;  // no inverted-text retry, second reading only of what did not read upside down
  rest.second_pass = Setup::SecondPass::rest;
  rest.try_inverted = false;
  Setup recognise_all;  // the chosen set-up recognising upright pages too
  recognise_all.layout_first = false;
  Setup blank_too;  // the chosen set-up asking Tesseract about blank pages too
  blank_too.skip_blank = false;
  Setup rest_again;  // the chosen set-up reading again all of the page that did not read upside down
  rest_again.second_pass = Setup::SecondPass::rest;
  const std::vector<Named> setups = {
      {"start", start},
      {"rest", rest},
      {"recognise-all", recognise_all},
      {"blank-too", blank_too},
      {"rest-again", rest_again},
      {"chosen", Setup{}},
  };

  (void)scanner::orient::recognise(fixtures.front().path);  // the engine's start is not measured
  std::printf("== fixtures\n");
  compare(setups, fixtures, repeats);
  std::printf("== A4 300 dpi colour\n");
  compare(setups, large, repeats);
}
