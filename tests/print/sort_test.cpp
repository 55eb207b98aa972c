#include <gtest/gtest.h>

#include "print/printers.hpp"
#include "support/calls.hpp"

namespace quillora::print {
namespace {

struct Listed {
  std::string name;
  bool is_default = false;
};

std::vector<std::string> sorted_names(const std::vector<Listed>& listed) {
  std::vector<Printer> printers;
  for (const auto& l : listed) printers.push_back(Printer{l.name, l.is_default});
  sort_printers(printers);
  std::vector<std::string> names;
  for (const auto& p : printers) names.push_back(p.name);
  return names;
}

TEST(PrinterSort, Table) {
  struct Case {
    std::vector<Listed> listed;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{{"b"}}, {"b"}},
      {{{"b"}, {"A"}, {"a"}}, {"A", "a", "b"}},
      {{{"b"}, {"a"}, {"A"}}, {"a", "A", "b"}},
      {{{"alpha"}, {"Zeta", true}}, {"Zeta", "alpha"}},
      {{{"HP LaserJet"}, {"HP"}}, {"HP", "HP LaserJet"}},
      {{{"Étage"}, {"zeta"}, {"~tilde"}, {"Zulu"}}, {"zeta", "Zulu", "~tilde", "Étage"}},
      // Full case mapping: İ lower-cases to i and a combining dot (U+0307), which sorts after
      // every ASCII letter.
      {{{"İx"}, {"ix"}, {"IY"}}, {"ix", "IY", "İx"}},
      // Final sigma: the capital word ends in ς like the small one, so both keys are equal and
      // keep their order; a word written with a small σ at its end sorts after them.
      {{{"\u039F\u0394\u039F\u03A3"}, {"\u03BF\u03B4\u03BF\u03C2"}, {"\u039F\u03B4\u03BF\u03C3"}},
       {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2", "\u039F\u03B4\u03BF\u03C3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted_names(c.listed), c.expected);
}

TEST(PrinterSort, LowerCaseIsUnicodeRootFullMapping) {
  EXPECT_EQ(lower_case("ÉCOLE"), "école");
  EXPECT_EQ(lower_case("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");  // final sigma
  EXPECT_EQ(lower_case("\u03A3A"), "\u03C3a");                                      // not final
  EXPECT_EQ(lower_case("İ"), "i\xCC\x87");
  EXPECT_EQ(lower_case("I"), "i");  // no Turkish tailoring
}

TEST(PrinterSort, DefaultDifferingOnlyInCaseMarksNothing) {
  // The back end compares the default byte for byte, so neither entry is default and the
  // order is by name alone.
  std::vector<Printer> printers{{"office"}, {"Lab"}};
  sort_printers(printers);
  EXPECT_EQ(printers[0].name, "Lab");
  EXPECT_FALSE(printers[0].default_ || printers[1].default_);
}

TEST(PrinterSort, AnswerIsTheSameTextEveryTime) {
  const std::vector<Printer> listed{{"b", false, true}, {"Desk", true}, {"a", false, false, false, Problem::attention, 3}};
  std::string first;
  for (int i = 0; i < 3; ++i) {
    auto copy = listed;
    sort_printers(copy);
    auto answer = testing::text(to_json(copy));
    if (i == 0) first = answer;
    EXPECT_EQ(answer, first);
  }
  EXPECT_EQ(first.find('\n'), std::string::npos);
  EXPECT_EQ(first.rfind(R"([{"name":"Desk","default":true)", 0), 0u);
}

}  // namespace
}  // namespace quillora::print
