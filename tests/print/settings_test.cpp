/*
 * Tests settings_for, which turns a PrintJob and a PrintTarget into print settings. Its third
 * argument is the result of looking up the printer: true, false, or a failure carrying a sentence.
 * Paper and margins come out in points, computed from millimetres.
 */
#include <gtest/gtest.h>

#include "print/settings.hpp"

namespace quillora::print {
namespace {

TEST(PrintSettings, PaperAndMargins) {
  PrintJob portrait{std::nullopt, 1, false, {14, 14, 16, 14}, false, "Report"};
  auto p = settings_for(portrait, ToPrinter{}, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->orientation, Orientation::portrait);
  // These are A4 sizes: 210mm × 72 / 25.4 = 595.2755… and 297mm gives 841.8897…. Each margin is
  // converted the same way: 14mm → 39.685… and 16mm → 45.354…. The 16 ending up in bottom shows
  // the margins are ordered top, right, bottom, left. The values are compared exactly, so the
  // conversion's arithmetic must not change.
  EXPECT_EQ(p->paper_width, 595.2755905511812);
  EXPECT_EQ(p->paper_height, 841.8897637795277);
  EXPECT_EQ(p->top, 39.68503937007874);
  EXPECT_EQ(p->right, 39.68503937007874);
  EXPECT_EQ(p->bottom, 45.35433070866142);
  EXPECT_EQ(p->left, 39.68503937007874);

  PrintJob landscape{std::nullopt, 1, true, {12, 12, 12, 12}, false, "Table"};
  auto l = settings_for(landscape, ToPrinter{}, false);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->orientation, Orientation::landscape);
  // Landscape swaps width and height. 12mm gives 34.0157… points on every side.
  EXPECT_EQ(l->paper_width, 841.8897637795277);
  EXPECT_EQ(l->paper_height, 595.2755905511812);
  for (double margin : {l->top, l->right, l->bottom, l->left}) EXPECT_EQ(margin, 34.01574803149607);
}

TEST(PrintSettings, CopiesAndCollation) {
  // Zero copies becomes 1. Every other count, up to the largest std::uint32_t, is kept as asked,
  // and collate is true in each case.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 1}, {1, 1}, {3, 3}, {4294967295u, 4294967295u}};
  for (auto [asked, expected] : cases) {
    PrintJob job{std::nullopt, asked, false, {0, 0, 0, 0}, false, "t"};
    auto s = settings_for(job, ToPrinter{}, false);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->copies, expected);
    EXPECT_TRUE(s->collate);
  }
}

TEST(PrintSettings, GrayscaleChangesNothing) {
  PrintJob color{"Lab", 2, true, {1, 2, 3, 4}, false, "t"};
  PrintJob gray = color;
  gray.grayscale = true;
  // The grayscale flag leaves the settings identical for each of the three targets.
  for (PrintTarget target : {PrintTarget(ToPrinter{}), PrintTarget(WithDialog{}), PrintTarget(SaveToFile{"/a.pdf"})}) {
    auto a = settings_for(color, target, true);
    auto b = settings_for(gray, target, true);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
  }
}

TEST(PrintSettings, Targets) {
  PrintJob job{std::nullopt, 1, false, {0, 0, 0, 0}, false, "Marks — 7B"};
  auto to_printer = settings_for(job, ToPrinter{}, false);
  ASSERT_TRUE(to_printer);
  EXPECT_FALSE(to_printer->show_dialog);
  EXPECT_FALSE(to_printer->show_progress);
  EXPECT_FALSE(to_printer->save_path);
  EXPECT_FALSE(to_printer->printer);
  EXPECT_EQ(to_printer->title, "Marks — 7B");

  auto dialog = settings_for(job, WithDialog{}, false);
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->show_dialog);
  EXPECT_FALSE(dialog->show_progress);

  // The invalid byte \xff in the path comes back as the UTF-8 replacement character, bytes EF BF
  // BD.
  auto file = settings_for(job, SaveToFile{"/home/t/Results\xff.pdf"}, false);
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->show_dialog);
  EXPECT_FALSE(file->show_progress);
  EXPECT_EQ(file->save_path, "/home/t/Results\xEF\xBF\xBD.pdf");
}

TEST(PrintSettings, PrinterByExactName) {
  PrintJob job{"Office", 1, false, {0, 0, 0, 0}, false, "t"};
  // With the lookup false, the error names the printer. With true, the printer is set. A lookup
  // failure keeps the server's own sentence instead of claiming the printer is gone.
  auto missing = settings_for(job, ToPrinter{}, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Office isn't available any more.");
  auto found = settings_for(job, WithDialog{}, true);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->printer, "Office");
  // A server that couldn't be asked is not a missing printer.
  auto unasked = settings_for(job, ToPrinter{}, fail("The print server didn't answer."));
  ASSERT_FALSE(unasked);
  EXPECT_EQ(unasked.error(), "The print server didn't answer.");
}

}  // namespace
}  // namespace quillora::print
