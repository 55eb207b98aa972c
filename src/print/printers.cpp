/*
 * Lower-cases text with ICU's root-locale UTF-8 case mapping, and orders printers by building each
 * one's sort key once, sorting the keys along with each printer's original index, then moving the
 * printers into a new vector in the sorted order.
 */
#include "print/printers.hpp"

#include <algorithm>
#include <numeric>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

namespace quillora::print {

std::string lower_case(std::string_view text) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: no language tailoring.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                            nullptr, status);
  // On an ICU failure the text comes back unchanged, so a name that can't be mapped still sorts by
  // its raw bytes.
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

void sort_printers(std::vector<Printer>& printers) {
  if (printers.size() < 2) return;
  struct Keyed {
    bool not_default;
    std::string key;
    std::size_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(printers.size());
  for (std::size_t i = 0; i < printers.size(); ++i) {
    keyed.push_back({!printers[i].default_, lower_case(printers[i].name), i});
  }
  // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp), which is
  // the order of code points for UTF-8.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    // A default printer (not_default false) comes before any other, whatever the names; only two
    // printers on the same side are compared by key.
    if (a.not_default != b.not_default) return !a.not_default;
    return a.key < b.key;
  });
  std::vector<Printer> sorted;
  sorted.reserve(printers.size());
  // Each index appears in keyed exactly once, so each printer is moved out exactly once.
  for (const auto& k : keyed) sorted.push_back(std::move(printers[k.index]));
  printers = std::move(sorted);
}

}  // namespace quillora::print
